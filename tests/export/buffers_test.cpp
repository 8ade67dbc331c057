// The photo memory of a run: buffers lent again, and shares that wait for
// room in the budget.
#include "export/buffers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::testing {
namespace {

constexpr std::size_t kPhoto = 12u << 20;

TEST(PhotoMemory, ABlockHandedBackIsLentAgain) {
  exporter::PhotoMemory run(std::uint64_t{1} << 32);
  std::vector<std::uint8_t> first = exporter::borrow_buffer(kPhoto);
  ASSERT_EQ(first.size(), kPhoto);
  first.back() = 7;
  const std::uint8_t* block = first.data();
  exporter::return_buffer(std::move(first));
  // A slightly smaller request takes the same block, at the size asked for.
  std::vector<std::uint8_t> again = exporter::borrow_buffer(kPhoto - 4096);
  EXPECT_EQ(again.data(), block);
  EXPECT_EQ(again.size(), kPhoto - 4096);
  // A larger one cannot: it gets a block of its own, whole.
  exporter::return_buffer(std::move(again));
  std::vector<std::uint8_t> larger = exporter::borrow_buffer(2 * kPhoto);
  EXPECT_EQ(larger.size(), 2 * kPhoto);
  larger.back() = 1;
  exporter::return_buffer(std::move(larger));
}

// Threads that each take a share of `sizes[i]` out of `budget`, hold it a
// moment and hand it back. Returns the largest number of shares held at
// once and the largest total held at once.
struct Held {
  int most_shares = 0;
  std::uint64_t most_bytes = 0;
};

Held hold_shares(std::uint64_t budget, const std::vector<std::uint64_t>& sizes) {
  exporter::PhotoMemory run(budget);
  std::mutex mu;
  int shares = 0;
  std::uint64_t bytes = 0;
  Held held;
  std::vector<std::thread> threads;
  for (const std::uint64_t size : sizes)
    threads.emplace_back([&, size] {
      const exporter::PhotoShare share = exporter::reserve_photo_memory(size);
      {
        std::lock_guard<std::mutex> lock(mu);
        ++shares;
        bytes += size;
        held.most_shares = std::max(held.most_shares, shares);
        held.most_bytes = std::max(held.most_bytes, bytes);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard<std::mutex> lock(mu);
      --shares;
      bytes -= size;
    });
  for (std::thread& t : threads) t.join();
  return held;
}

TEST(PhotoMemoryConcurrency, SharesWaitForRoomAndTheLargestGoesAlone) {
  // Room for two at a time.
  Held h = hold_shares(100, std::vector<std::uint64_t>(12, 40));
  EXPECT_EQ(h.most_shares, 2);
  EXPECT_LE(h.most_bytes, 100u);
  // Every share larger than the whole budget: each goes alone, none waits
  // forever.
  h = hold_shares(100, std::vector<std::uint64_t>(12, 150));
  EXPECT_EQ(h.most_shares, 1);
  // Mixed: never more than the budget, except one past it alone.
  h = hold_shares(100, {150, 30, 30, 30, 150, 60, 30, 150, 30, 30, 30, 30});
  EXPECT_LE(h.most_bytes, 150u);
}

}  // namespace
}  // namespace velmora::testing
