// The photo memory of a run: buffers lent again, and shares that wait for
// room in the budget.
#include "export/buffers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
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

TEST(PhotoMemoryConcurrency, ASharePastTheRoomWaitsForOneToEnd) {
  exporter::PhotoMemory run(100);
  std::optional<exporter::PhotoShare> a(exporter::reserve_photo_memory(40));
  const exporter::PhotoShare b = exporter::reserve_photo_memory(40);  // fits beside a
  std::atomic<bool> granted{false};
  std::thread third([&] {
    const exporter::PhotoShare c = exporter::reserve_photo_memory(40);
    granted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(granted);
  a.reset();
  third.join();
  EXPECT_TRUE(granted);
}

TEST(PhotoMemoryConcurrency, ASharePastTheBudgetGoesAlone) {
  exporter::PhotoMemory run(100);
  std::optional<exporter::PhotoShare> small(exporter::reserve_photo_memory(30));
  std::atomic<bool> large_granted{false}, small_granted{false};
  std::thread large([&] {
    const exporter::PhotoShare s = exporter::reserve_photo_memory(150);
    large_granted = true;
    // Nothing else is granted while it is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(small_granted);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(large_granted);
  small.reset();
  while (!large_granted) std::this_thread::yield();
  std::thread other([&] {
    const exporter::PhotoShare s = exporter::reserve_photo_memory(30);
    small_granted = true;
  });
  large.join();
  other.join();
  EXPECT_TRUE(small_granted);
}

TEST(PhotoMemoryConcurrency, ManyWorkersStayWithinTheBudget) {
  EXPECT_LE(hold_shares(100, std::vector<std::uint64_t>(12, 40)).most_bytes, 100u);
  // Every share larger than the whole budget: each goes alone, none waits
  // forever.
  EXPECT_EQ(hold_shares(100, std::vector<std::uint64_t>(12, 150)).most_shares, 1);
  EXPECT_LE(hold_shares(100, {150, 30, 30, 30, 150, 60, 30, 150, 30, 30, 30, 30}).most_bytes, 150u);
}

}  // namespace
}  // namespace velmora::testing
