#include "commands.hpp"

namespace commands {
bool dispatch_command(std::string_view, const Args&, Context&, const Responder&) { return false; }
std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }
}  // namespace commands
