// The photo-sized memory of an export run: what its workers' photos may
// hold at once, and the reuse of their pixel buffers.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::exporter {

// A decoded camera photo takes tens of megabytes. The allocator maps such a
// block afresh from the system for every request and unmaps it when freed,
// so each photo would pay a page fault and a kernel zeroing for every 4 KiB
// of each of its buffers: a third of an HD export's time. While a
// PhotoMemory lives, buffers handed back are kept and lent out again; when
// the last one ends they are freed, so nothing stays held between runs.
//
// It also bounds the run: the photos being worked on (their shares, below)
// and the buffers kept for reuse never take more than `budget` bytes
// together. Kept buffers are freed to make room for a share, and a buffer
// handed back is kept only while there is room for it.
class PhotoMemory {
 public:
  explicit PhotoMemory(std::uint64_t budget);
  ~PhotoMemory();
  PhotoMemory(const PhotoMemory&) = delete;
  PhotoMemory& operator=(const PhotoMemory&) = delete;
};

// One photo's part of the run's budget, held from before its decoding
// until its work is done; handed back when it ends.
class PhotoShare {
 public:
  PhotoShare() = default;
  PhotoShare(PhotoShare&& other) noexcept;
  PhotoShare& operator=(PhotoShare&& other) noexcept;
  ~PhotoShare();

 private:
  friend PhotoShare reserve_photo_memory(std::uint64_t bytes);
  explicit PhotoShare(std::uint64_t bytes) : bytes_(bytes) {}
  std::uint64_t bytes_ = 0;
};

// Waits until `bytes` fit in the run's budget beside the shares held, and
// takes them. A share larger than the whole budget is granted once no other
// is held, so a photo always goes through in the end: every holder is a
// worker busy with its photo, which never waits for a second share. Outside
// a PhotoMemory it takes nothing and never waits.
PhotoShare reserve_photo_memory(std::uint64_t bytes);

// A buffer of `size` bytes whose contents are unspecified: a kept buffer
// still holds an earlier photo, so a caller must write all of it before
// anything reads it.
std::vector<std::uint8_t> borrow_buffer(std::size_t size);

// Hands a buffer back for a later borrow_buffer (outside a PhotoMemory, or
// without room for it, it is simply freed).
void return_buffer(std::vector<std::uint8_t>&& buffer);

}  // namespace velmora::exporter
