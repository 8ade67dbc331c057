// The page's messages reach the bridge's table as any text: each one is
// answered exactly once, a success with JSON text, and none crashes the
// shell however deep, large or odd it is.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bridge/bridge_calls.hpp"
#include "bridge/protocol.hpp"

namespace {

using json = nlohmann::ordered_json;

// Does what the shell would with the values, without windows: every value
// the table hands over is written out once, as the shell does.
class Target : public velmora::shell::BridgeTarget {
 public:
  void invoke(const std::string&, const velmora::commands::Args& args,
              velmora::shell::BridgeReply reply) override {
    reply(true, velmora::shell::to_json_text(args.json));
  }
  void emit(std::string_view, const json& payload) override {
    velmora::shell::dispatch_script("e", payload);
  }
  std::filesystem::path resource_dir() override { return "/res"; }
  bool has_window(const std::string& label) override { return label == "main"; }
  void open_window(const velmora::shell::WindowOptions& options) override {
    if (options.label == "main") throw velmora::Error("taken");
  }
  void act_on_window(const std::string&, velmora::shell::WindowAction) override {}
  void set_window_size(const std::string&, int, int) override {}
  void set_intercept_close(const std::string&, bool) override {}
  void choose_file(const std::string&, const velmora::shell::FileDialog&,
                   velmora::shell::BridgeReply reply) override {
    reply(true, "null");
  }
  void confirm(const std::string&, const std::string&, const std::string&,
               velmora::shell::BridgeReply reply) override {
    reply(true, "true");
  }
  void context_menu(const std::string&, const std::vector<std::string>&,
                    velmora::shell::BridgeReply reply) override {
    reply(true, "null");
  }
  void set_menu_bar(const std::vector<velmora::shell::Submenu>&) override {}
  void open_resource(const std::filesystem::path&, velmora::shell::BridgeReply reply) override {
    reply(true, "null");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Target target;
  int answers = 0;
  velmora::shell::handle_bridge_call(std::string_view(reinterpret_cast<const char*>(data), size),
                                     "main", target, [&](bool ok, const std::string& text) {
                                       ++answers;
                                       if (ok && !json::accept(text)) std::abort();
                                       if (!ok && text.empty()) std::abort();
                                     });
  if (answers != 1) std::abort();
  return 0;
}
