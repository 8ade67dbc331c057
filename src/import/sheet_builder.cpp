#include <algorithm>
#include <limits>

#include "base/error.hpp"
#include "import/readers.hpp"

namespace velmora::import {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A rectangle this large cannot be laid out in memory with room to spare
// (every cell is a string, every row a vector, and the preview copies them
// again); a real pupil list stays thousands of times below it. A stray value
// far from the others in a damaged file must fail, not exhaust memory.
constexpr std::uint64_t kMaxCells = 10'000'000;

// Repeated blocks copy their text into every cell; a long text repeated over
// many cells must not exhaust memory either.
constexpr std::uint64_t kMaxTextBytes = std::uint64_t{256} << 20;

constexpr char kTooLarge[] = "la zone utilisée de la feuille est trop grande";

}  // namespace

void SheetBuilder::set(std::uint64_t row, std::uint64_t col, std::string text) {
  set_repeated(row, 1, col, 1, std::move(text));
}

void SheetBuilder::set_repeated(std::uint64_t row, std::uint64_t rows, std::uint64_t col,
                                std::uint64_t cols, std::string text) {
  if (text.empty() || rows == 0 || cols == 0) return;
  // A block running past the last addressable cell is clipped there; that is
  // far beyond what finish() accepts anyway.
  const std::uint64_t last_row = row + std::min(rows - 1, kMax - row);
  const std::uint64_t last_col = col + std::min(cols - 1, kMax - col);
  blocks_.push_back({row, last_row, col, last_col, std::move(text)});
}

std::vector<Row> SheetBuilder::finish() {
  if (blocks_.empty()) return {};
  std::uint64_t min_row = kMax;
  std::uint64_t min_col = kMax;
  std::uint64_t max_row = 0;
  std::uint64_t max_col = 0;
  for (const Block& b : blocks_) {
    min_row = std::min(min_row, b.first_row);
    max_row = std::max(max_row, b.last_row);
    min_col = std::min(min_col, b.first_col);
    max_col = std::max(max_col, b.last_col);
  }
  // One less than the counts, which may not fit in 64 bits.
  const std::uint64_t height = max_row - min_row;
  const std::uint64_t width = max_col - min_col;
  if (width >= kMaxCells || height >= kMaxCells || (height + 1) > kMaxCells / (width + 1))
    throw velmora::Error(kTooLarge);
  std::uint64_t text_bytes = 0;
  for (const Block& b : blocks_) {
    // Each block lies inside the rectangle, so its cell count fits.
    const std::uint64_t cells = (b.last_row - b.first_row + 1) * (b.last_col - b.first_col + 1);
    if (b.text.size() > kMaxTextBytes / cells) throw velmora::Error(kTooLarge);
    text_bytes += cells * b.text.size();
    if (text_bytes > kMaxTextBytes) throw velmora::Error(kTooLarge);
  }
  std::vector<Row> rows(height + 1, Row(width + 1));
  for (Block& b : blocks_) {
    if (b.first_row == b.last_row && b.first_col == b.last_col) {
      rows[b.first_row - min_row][b.first_col - min_col] = std::move(b.text);
      continue;
    }
    // Offsets inside the rectangle: counting up to last_row itself could
    // wrap at the last addressable row.
    for (std::uint64_t r = b.first_row - min_row; r <= b.last_row - min_row; ++r) {
      Row& row = rows[r];
      for (std::uint64_t c = b.first_col - min_col; c <= b.last_col - min_col; ++c) row[c] = b.text;
    }
  }
  blocks_.clear();
  return rows;
}

}  // namespace velmora::import
