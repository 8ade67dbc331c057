// Command arguments come from the page as any JSON value: every decoder of
// the command table must turn each one into a value or a reason, never a
// crash, and a value it accepts must hold what the JSON held.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json_read.hpp"
#include "import/import.hpp"
#include "store/settings.hpp"

namespace {

using json = nlohmann::ordered_json;

template <typename F>
void decode(F&& f) {
  try {
    f();
  } catch (const velmora::json_read::DecodeError& e) {
    // Every reason is a sentence the page shows; an empty one is a bug.
    if (std::string(e.what()).empty()) std::abort();
  }
}

void decode_value(const json& v) {
  velmora::json_read::describe(v);
  decode([&] {
    std::int64_t i = velmora::json_read::read_i64(v);
    if (!v.is_number_integer() && !v.is_number_unsigned()) std::abort();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() != static_cast<std::uint64_t>(i))
      std::abort();
  });
  decode([&] {
    std::int32_t i = velmora::json_read::read_i32(v);
    if (v.get<std::int64_t>() != i) std::abort();
  });
  decode([&] { velmora::json_read::read_u32(v); });
  decode([&] {
    std::uint64_t u = velmora::json_read::read_usize(v);
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0) std::abort();
    (void)u;
  });
  decode([&] { velmora::json_read::read_f64(v); });
  decode([&] {
    if (velmora::json_read::read_bool(v) != v.get<bool>()) std::abort();
  });
  decode([&] {
    if (velmora::json_read::read_string(v) != v.get<std::string>()) std::abort();
  });
  decode([&] {
    velmora::import::ColumnMapping m = velmora::import::decode_column_mapping(v);
    if (v.is_array() && v.size() != 7) std::abort();
    (void)m;
  });
  decode([&] { velmora::settings::decode(v); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json args = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;
  // The arguments object itself, and each value a command would read from it.
  decode_value(args);
  if (args.is_object() || args.is_array()) {
    for (const auto& item : args) decode_value(item);
  }
  return 0;
}
