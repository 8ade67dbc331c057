// The settings file is edited by hand and may be anything: reading it must
// end in a value or a decoding error, and whatever is read must come back
// unchanged through the written form.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.hpp"
#include "base/json_read.hpp"
#include "store/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  velmora::settings::AppSettings read;
  try {
    read = velmora::settings::parse(text);
  } catch (const velmora::json_read::DecodeError&) {
    return 0;
  } catch (const nlohmann::json::exception&) {
    return 0;
  } catch (const velmora::Error&) {
    return 0;
  }
  velmora::settings::AppSettings again =
      velmora::settings::parse(velmora::settings::serialize(read));
  if (!(again == read)) std::abort();
  return 0;
}
