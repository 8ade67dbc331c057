// Reuse of photo-sized buffers within a run.
#include "export/buffers.hpp"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

constexpr std::size_t kPhoto = 12u << 20;

TEST(BufferReuse, ABlockHandedBackIsLentAgain) {
  exporter::BufferReuse run;
  std::vector<std::uint8_t> first = exporter::borrow_buffer(kPhoto);
  ASSERT_EQ(first.size(), kPhoto);
  first.back() = 7;
  const std::uint8_t* block = first.data();
  exporter::return_buffer(std::move(first));
  // A smaller request takes the same block, at the size asked for.
  std::vector<std::uint8_t> again = exporter::borrow_buffer(kPhoto / 2);
  EXPECT_EQ(again.data(), block);
  EXPECT_EQ(again.size(), kPhoto / 2);
  // A larger one cannot: it gets a block of its own, whole.
  exporter::return_buffer(std::move(again));
  std::vector<std::uint8_t> larger = exporter::borrow_buffer(2 * kPhoto);
  EXPECT_EQ(larger.size(), 2 * kPhoto);
  larger.back() = 1;
  exporter::return_buffer(std::move(larger));
}

}  // namespace
}  // namespace velmora::testing
