// The per-format readers behind import::read_all_rows. Each returns the
// whole table or throws velmora::Error whose outermost message is the
// reader's French message, with the cause underneath.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/import.hpp"

namespace velmora::import {

// "Impossible d'ouvrir le fichier CSV", "Ligne CSV invalide".
std::vector<Row> read_csv(const std::string& path);

// xlsx and xlsm; ods; xls (BIFF8, BIFF5/7). Each throws
// "Impossible d'ouvrir le fichier Excel", "Le fichier ne contient aucune
// feuille" or "Impossible de lire la première feuille".
std::vector<Row> read_xlsx(const std::string& path);
std::vector<Row> read_ods(const std::string& path);
std::vector<Row> read_xls(const std::string& path);

// Collects the cells that hold a value and lays out the used range: the
// smallest rectangle holding them, its top-left cell becoming (0, 0), every
// row inside it given (empty ones too), every row as wide as the rectangle.
// Only cells with a value are stored, and a block of repeated cells is stored
// once, so a sheet that declares huge repeats costs nothing until finish(),
// which refuses a rectangle too large to lay out.
class SheetBuilder {
 public:
  // An empty text is no value and is ignored.
  void set(std::uint64_t row, std::uint64_t col, std::string text);
  // The same text in `rows` x `cols` cells from (row, col); nothing when
  // either count is zero or the text is empty.
  void set_repeated(std::uint64_t row, std::uint64_t rows, std::uint64_t col, std::uint64_t cols,
                    std::string text);
  std::vector<Row> finish();

 private:
  // Inclusive bounds, so a block reaching the last addressable cell fits.
  struct Block {
    std::uint64_t first_row;
    std::uint64_t last_row;
    std::uint64_t first_col;
    std::uint64_t last_col;
    std::string text;
  };
  std::vector<Block> blocks_;
};

}  // namespace velmora::import
