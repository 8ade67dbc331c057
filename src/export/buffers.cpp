#include "export/buffers.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora::exporter {
namespace {

// Smaller blocks come from the allocator's own reused memory anyway.
constexpr std::size_t kSmallestKept = std::size_t{1} << 20;

struct Pool {
  std::mutex mu;
  std::condition_variable room;  // signalled when a share ends
  int users = 0;
  std::uint64_t budget = 0;
  std::uint64_t reserved = 0;  // by the shares held
  std::uint64_t kept_bytes = 0;
  std::vector<std::vector<std::uint8_t>> free;

  std::uint64_t room_for_kept() const { return budget > reserved ? budget - reserved : 0; }

  // Moves kept buffers into `dropped`, largest first, until the kept ones
  // fit beside the shares. The caller frees `dropped` after unlocking.
  void trim(std::vector<std::vector<std::uint8_t>>& dropped) {
    std::sort(free.begin(), free.end(),
              [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    while (kept_bytes > room_for_kept()) {
      kept_bytes -= free.back().capacity();
      dropped.push_back(std::move(free.back()));
      free.pop_back();
    }
  }
};

Pool& pool() {
  static Pool p;
  return p;
}

// A worker holds at most a few buffers at once (the decoded photo, its
// turned copy, the encoder's output): more kept than that for every core
// would only be memory nobody uses.
std::size_t max_kept() { return 4 * std::max(1u, std::thread::hardware_concurrency()); }

// A kept block lent for a smaller request would hold memory beyond what the
// borrower's share counts; photos of one camera come in one size, so a
// small slack loses no reuse.
bool fits(std::size_t block, std::size_t size) { return block >= size && block - size <= size / 8; }

}  // namespace

PhotoMemory::PhotoMemory(std::uint64_t budget) {
  std::lock_guard<std::mutex> lock(pool().mu);
  if (pool().users++ == 0) pool().budget = budget;
}

PhotoMemory::~PhotoMemory() {
  std::vector<std::vector<std::uint8_t>> dropped;
  {
    std::lock_guard<std::mutex> lock(pool().mu);
    if (--pool().users == 0) {
      dropped.swap(pool().free);
      pool().kept_bytes = 0;
    }
  }
}

PhotoShare reserve_photo_memory(std::uint64_t bytes) {
  Pool& p = pool();
  std::vector<std::vector<std::uint8_t>> dropped;
  std::unique_lock<std::mutex> lock(p.mu);
  if (p.users == 0 || bytes == 0) return PhotoShare();
  p.room.wait(lock, [&] { return p.reserved == 0 || p.reserved + bytes <= p.budget; });
  p.reserved += bytes;
  p.trim(dropped);
  lock.unlock();
  return PhotoShare(bytes);
}

PhotoShare::PhotoShare(PhotoShare&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }

PhotoShare& PhotoShare::operator=(PhotoShare&& other) noexcept {
  if (this != &other) {
    PhotoShare old(std::move(*this));
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

PhotoShare::~PhotoShare() {
  if (bytes_ == 0) return;
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> lock(p.mu);
    p.reserved -= bytes_;
  }
  p.room.notify_all();
}

std::vector<std::uint8_t> borrow_buffer(std::size_t size) {
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> dropped;
  if (size >= kSmallestKept) {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mu);
    // The smallest one that fits. None large enough means the photos got
    // larger, and a kept buffer too small for them goes.
    auto best = p.free.end();
    for (auto it = p.free.begin(); it != p.free.end(); ++it)
      if (fits(it->size(), size) && (best == p.free.end() || it->size() < best->size())) best = it;
    if (best != p.free.end()) {
      buffer.swap(*best);
    } else if (!p.free.empty()) {
      best = std::min_element(p.free.begin(), p.free.end(),
                              [](const auto& a, const auto& b) { return a.size() < b.size(); });
      if (best->size() < size) dropped.swap(*best);
    }
    if (!buffer.empty() || !dropped.empty()) {
      p.kept_bytes -= buffer.capacity() + dropped.capacity();
      p.free.erase(best);
    }
  }
  if (buffer.empty()) {
    buffer.reserve(size);
    // In 2 MiB pages where the system allows it: a five-hundredth of the
    // page faults for a block filled right away.
    if (size >= kSmallestKept) {
      constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
      const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
      const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
      const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
      if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
  }
  buffer.resize(size);  // shrinking keeps the block and writes nothing
  return buffer;
}

void return_buffer(std::vector<std::uint8_t>&& buffer) {
  std::vector<std::uint8_t> taken = std::move(buffer);
  if (taken.capacity() < kSmallestKept) return;
  // Kept at its full length, so that the next borrow only shrinks it.
  taken.resize(taken.capacity());
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mu);
  if (p.users > 0 && p.free.size() < max_kept() &&
      p.kept_bytes + taken.capacity() <= p.room_for_kept()) {
    p.kept_bytes += taken.capacity();
    p.free.push_back(std::move(taken));
  }
}

}  // namespace velmora::exporter
