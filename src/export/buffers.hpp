// Reuse of photo-sized pixel buffers within an export run.
#pragma once

#include <cstdint>
#include <vector>

namespace exporter {

// A decoded camera photo takes tens of megabytes. The allocator maps such a
// block afresh from the system for every request and unmaps it when freed,
// so each photo would pay a page fault and a kernel zeroing for every 4 KiB
// of each of its buffers: a third of an HD export's time. While a
// BufferReuse lives, buffers handed back are kept and lent out again; when
// the last one ends they are freed, so nothing stays held between runs.
class BufferReuse {
 public:
  BufferReuse();
  ~BufferReuse();
  BufferReuse(const BufferReuse&) = delete;
  BufferReuse& operator=(const BufferReuse&) = delete;
};

// A buffer of `size` bytes whose contents are unspecified.
std::vector<std::uint8_t> borrow_buffer(std::size_t size);

// Hands a buffer back for a later borrow_buffer (outside a BufferReuse it is
// simply freed).
void return_buffer(std::vector<std::uint8_t>&& buffer);

}  // namespace exporter
