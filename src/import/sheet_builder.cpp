#include <algorithm>
#include <limits>

#include "error.hpp"
#include "import/readers.hpp"

namespace import {

void SheetBuilder::set(std::uint64_t row, std::uint64_t col, std::string text) {
  if (text.empty()) return;
  cells_.push_back({row, col, std::move(text)});
}

std::vector<Row> SheetBuilder::finish() {
  if (cells_.empty()) return {};
  std::uint64_t min_row = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t min_col = min_row;
  std::uint64_t max_row = 0;
  std::uint64_t max_col = 0;
  for (const Cell& c : cells_) {
    min_row = std::min(min_row, c.row);
    max_row = std::max(max_row, c.row);
    min_col = std::min(min_col, c.col);
    max_col = std::max(max_col, c.col);
  }
  const std::uint64_t height = max_row - min_row + 1;
  const std::uint64_t width = max_col - min_col + 1;
  // A rectangle this large cannot be laid out in memory; a real pupil list
  // never comes near it.
  constexpr std::uint64_t kMaxCells = 200'000'000;
  if (width > kMaxCells || height > kMaxCells / width)
    throw velmora::Error("la zone utilisée de la feuille est trop grande");
  std::vector<Row> rows(height, Row(width));
  for (Cell& c : cells_) rows[c.row - min_row][c.col - min_col] = std::move(c.text);
  cells_.clear();
  return rows;
}

}  // namespace import
