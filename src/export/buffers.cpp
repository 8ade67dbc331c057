#include "export/buffers.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace exporter {
namespace {

// Smaller blocks come from the allocator's own reused memory anyway.
constexpr std::size_t kSmallestKept = std::size_t{1} << 20;

struct Pool {
  std::mutex mu;
  int users = 0;
  std::vector<std::vector<std::uint8_t>> free;
};

Pool& pool() {
  static Pool p;
  return p;
}

// A worker holds at most a few buffers at once (the decoded photo, its
// turned copy, the encoder's output): more kept than that for every core
// would only be memory nobody uses.
std::size_t max_kept() { return 4 * std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

BufferReuse::BufferReuse() {
  std::lock_guard<std::mutex> lock(pool().mu);
  ++pool().users;
}

BufferReuse::~BufferReuse() {
  std::vector<std::vector<std::uint8_t>> dropped;
  {
    std::lock_guard<std::mutex> lock(pool().mu);
    if (--pool().users == 0) dropped.swap(pool().free);
  }
}

std::vector<std::uint8_t> borrow_buffer(std::size_t size) {
  std::vector<std::uint8_t> buffer;
  if (size >= kSmallestKept) {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mu);
    // The smallest one that is large enough; none large enough means the
    // photos got larger, and a kept buffer too small for them goes.
    auto best = p.free.end();
    for (auto it = p.free.begin(); it != p.free.end(); ++it)
      if (it->size() >= size && (best == p.free.end() || it->size() < best->size())) best = it;
    if (best == p.free.end() && !p.free.empty())
      best = std::min_element(p.free.begin(), p.free.end(),
                              [](const auto& a, const auto& b) { return a.size() < b.size(); });
    if (best != p.free.end()) {
      buffer.swap(*best);
      p.free.erase(best);
    }
  }
  if (buffer.size() < size) {
    buffer = {};  // a kept block too small for this one goes back to the system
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
    buffer.resize(size);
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
  if (p.users > 0 && p.free.size() < max_kept()) p.free.push_back(std::move(taken));
}

}  // namespace exporter
