// Every real-world sheet of the shared corpus read through read_all_rows and
// compared with its reference: the rows, or the outermost error message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "import/import.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;

const fs::path kSheets = fs::path(VELMORA_CORPUS_DIR) / "sheets";
const fs::path kExpected = fs::path(VELMORA_CORPUS_DIR) / "expected";

std::vector<std::string> sheet_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kSheets, ec)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

nlohmann::json load_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return nlohmann::json::parse(in);
}

// gtest parameter names allow only letters, digits and underscores.
std::string param_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string out;
  for (char c : info.param) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

class CorpusSheet : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusSheet, MatchesReference) {
  const std::string name = GetParam();
  const fs::path expected_path = kExpected / (name + ".json");
  ASSERT_TRUE(fs::exists(expected_path)) << "no reference for " << name;
  const nlohmann::json expected = load_json(expected_path);
  const std::string path = (kSheets / name).string();

  if (expected.at("ok").get<bool>()) {
    std::vector<import::Row> rows;
    try {
      rows = import::read_all_rows(path);
    } catch (const velmora::Error& e) {
      FAIL() << name << " failed: " << e.full();
    }
    const auto want = expected.at("rows").get<std::vector<import::Row>>();
    ASSERT_EQ(rows.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(rows[i], want[i]) << name << " row " << i;
    }
  } else {
    try {
      import::read_all_rows(path);
      FAIL() << name << " was read, expected " << expected.at("error");
    } catch (const velmora::Error& e) {
      EXPECT_EQ(e.outermost(), expected.at("error").get<std::string>()) << e.full();
      // The page sees only the outermost text; the cause stays underneath
      // for the log.
      EXPECT_GE(e.chain().size(), 2u) << e.full();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sheets, CorpusSheet, ::testing::ValuesIn(sheet_names()), param_name);

// Guards the walk itself: an empty or misplaced corpus folder must not pass
// as "nothing to compare".
TEST(Corpus, EveryReferenceHasItsSheet) {
  std::vector<std::string> names = sheet_names();
  ASSERT_FALSE(names.empty()) << kSheets;
  std::size_t references = 0;
  for (const auto& entry : fs::directory_iterator(kExpected)) {
    std::string file = entry.path().filename().string();
    if (file == "images.json") continue;
    ++references;
    std::string sheet = file.substr(0, file.size() - std::string(".json").size());
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), sheet)) << file;
  }
  EXPECT_EQ(references, names.size());
}

}  // namespace

}  // namespace velmora
