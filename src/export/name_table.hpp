// The file names one export run gives out, so that none of its files
// replaces another.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace velmora::exporter {

// The names given out in one run, per folder; shared by the run's workers.
// Folders and names are compared as text::fold_file_name compares them: on
// FAT and exFAT drives "CE2_A" and "ce2_a" are one folder, and "É.jpg" and
// "é.jpg" one file.
class NameTable {
 public:
  explicit NameTable(std::string_view extension) : extension_(extension) {}

  // "{base}{extension}", or "{base} ({n}){extension}" with the smallest n
  // from 2 not given out yet in `folder`; `base` is cut so that the whole
  // name fits one file name.
  std::string take(std::string_view folder, std::string_view base);

 private:
  const std::string extension_;
  std::mutex mu_;
  std::map<std::string, std::set<std::string>> used_;
};

}  // namespace velmora::exporter
