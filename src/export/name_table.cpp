#include "export/name_table.hpp"

#include <cstdint>

#include "base/text.hpp"

namespace velmora::exporter {

std::string NameTable::take(std::string_view folder, std::string_view base) {
  std::lock_guard<std::mutex> lock(mu_);
  std::set<std::string>& used = used_[text::fold_file_name(folder)];
  // Each candidate is cut to leave room for its own suffix and the
  // extension, so two names that meet after the cut are told apart too.
  for (std::int32_t n = 1;; ++n) {
    const std::string suffix = n == 1 ? "" : " (" + std::to_string(n) + ")";
    std::string candidate =
        text::fit_file_component(base, suffix.size() + extension_.size()) + suffix + extension_;
    if (used.insert(text::fold_file_name(candidate)).second) return candidate;
  }
}

}  // namespace velmora::exporter
