// The page's worst messages under the bridge's bounds, read and dispatched
// as the main thread does before anything GTK sees them: each must stay
// far below the 50 ms that would show as a stall.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bridge/bridge_calls.hpp"

namespace {

using json = nlohmann::ordered_json;

// Answers everything and does nothing, so only the bridge's own work counts.
class NullTarget : public velmora::shell::BridgeTarget {
 public:
  void invoke(const std::string&, const velmora::commands::Args&,
              velmora::shell::BridgeReply reply) override {
    reply(true, "null");
  }
  void emit(std::string_view, const json&) override {}
  std::filesystem::path resource_dir() override { return "/res"; }
  bool has_window(const std::string&) override { return true; }
  void open_window(const velmora::shell::WindowOptions&) override {}
  void act_on_window(const std::string&, velmora::shell::WindowAction) override {}
  void set_window_size(const std::string&, int, int) override {}
  void set_intercept_close(const std::string&, bool) override {}
  void choose_file(const std::string&, const velmora::shell::FileDialog&,
                   velmora::shell::BridgeReply r) override {
    r(true, "null");
  }
  void confirm(const std::string&, const std::string&, const std::string&,
               velmora::shell::BridgeReply r) override {
    r(true, "true");
  }
  void context_menu(const std::string&, const std::vector<std::string>&,
                    velmora::shell::BridgeReply r) override {
    r(true, "null");
  }
  void set_menu_bar(const std::vector<velmora::shell::Submenu>&) override {}
  void open_resource(const std::filesystem::path&, velmora::shell::BridgeReply r) override {
    r(true, "null");
  }
};

// Fills an `invoke` message's arguments with `piece(i)` until the message
// is just under the size bound or the value bound; each piece is one value
// (a key with its value counts one).
template <typename F>
std::string invoke_filled(const std::string& open, F&& piece, const std::string& close,
                          std::size_t values_per_piece = 1) {
  const std::string head = R"({"op":"invoke","cmd":"get_settings","args":)" + open;
  const std::string tail = close + "}";
  std::string text = head;
  std::size_t values = 4;  // the message, op, cmd and args
  for (int i = 0; values + values_per_piece <= velmora::shell::kMaxCallValues; ++i) {
    std::string next = (i == 0 ? "" : ",") + piece(i);
    if (text.size() + next.size() + tail.size() > velmora::shell::kMaxCallBytes) break;
    text += next;
    values += values_per_piece;
  }
  return text + tail;
}

std::string max_menu_bar() {
  json entries = json::array();
  for (std::size_t i = 0; i < velmora::shell::kMaxMenuEntries; ++i)
    entries.push_back({{"id", "e" + std::to_string(i)},
                       {"text", std::string(velmora::shell::kMaxMenuTextBytes, 'x')},
                       {"accelerator", "CmdOrCtrl+Shift+O"}});
  json subs = json::array();
  for (std::size_t i = 0; i < velmora::shell::kMaxSubmenus; ++i)
    subs.push_back({{"id", "s"}, {"label", "Menu"}, {"items", entries}});
  return json{{"op", "menu.setAppMenu"}, {"submenus", subs}}.dump();
}

void run(benchmark::State& state, const std::string& message) {
  NullTarget target;
  bool ok = false;
  for (auto _ : state) {
    velmora::shell::handle_bridge_call(message, "main", target,
                                       [&](bool r, const std::string&) { ok = r; });
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
  if (!ok) state.SkipWithError("the message was refused");
}

// 400-byte keys fill the size bound as the value bound runs out.
void BM_MostKeys(benchmark::State& state) {
  static const std::string m = invoke_filled(
      "{", [](int i) { return "\"" + std::to_string(i) + std::string(400, 'k') + "\":0"; }, "}");
  run(state, m);
}
void BM_MostLongTexts(benchmark::State& state) {
  static const std::string m = invoke_filled(
      "[", [](int) { return "\"" + std::string(400, 't') + "\""; }, "]");
  run(state, m);
}
void BM_MostNumbers(benchmark::State& state) {
  static const std::string m = invoke_filled(
      "[", [](int i) { return std::to_string(i) + ".5e3"; }, "]");
  run(state, m);
}
void BM_DeepEverywhere(benchmark::State& state) {
  const std::string deep = std::string(120, '[') + "0" + std::string(120, ']');
  static const std::string m = invoke_filled(
      "[", [&](int) { return deep; }, "]", 121);
  run(state, m);
}
void BM_OneLongString(benchmark::State& state) {
  static const std::string m = R"({"op":"log","level":2,"message":")" +
                               std::string(velmora::shell::kMaxCallBytes - 64, 'x') + "\"}";
  run(state, m);
}
void BM_LargestMenuBar(benchmark::State& state) {
  static const std::string m = max_menu_bar();
  run(state, m);
}

BENCHMARK(BM_MostKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MostLongTexts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MostNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepEverywhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLongString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargestMenuBar)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
