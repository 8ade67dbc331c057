/*
 * Converts a page accelerator text into GTK's syntax in three steps: split the text on '+', read
 * every part but the last as a modifier, then map the last part to a GTK key name with key_name().
 * Modifiers come out in the fixed order Shift, Control, Alt, Super, whatever order the text used.
 * Control-only editing keys are refused.
 */
#include "bridge/accelerator.hpp"

#include <cctype>
#include <vector>

namespace velmora::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// GTK key name of the last part of the text.
std::optional<std::string> key_name(std::string_view key) {
  // A single character: a letter or digit is lower-cased ("O" gives "o"), punctuation goes through
  // the table, and anything else is refused.
  if (key.size() == 1) {
    unsigned char c = static_cast<unsigned char>(key[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    struct Punct {
      char c;
      const char* name;
    };
    static constexpr Punct kPunct[] = {
        {',', "comma"}, {'.', "period"},      {'-', "minus"},        {'=', "equal"},
        {'/', "slash"}, {'\\', "backslash"},  {';', "semicolon"},    {'\'', "apostrophe"},
        {'`', "grave"}, {'[', "bracketleft"}, {']', "bracketright"}, {'+', "plus"},
    };
    for (const Punct& p : kPunct) {
      if (p.c == key[0]) return std::string(p.name);
    }
    return std::nullopt;
  }
  // Longer names match in any letter case, so "PageUp" and "pageup" both give "Page_Up".
  std::string k = lower(key);
  struct Named {
    const char* text;
    const char* name;
  };
  static constexpr Named kNamed[] = {
      {"plus", "plus"},      {"space", "space"},         {"tab", "Tab"},
      {"enter", "Return"},   {"return", "Return"},       {"esc", "Escape"},
      {"escape", "Escape"},  {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"},  {"home", "Home"},           {"end", "End"},
      {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},  {"up", "Up"},
      {"down", "Down"},      {"left", "Left"},           {"right", "Right"},
  };
  for (const Named& n : kNamed) {
    if (k == n.text) return std::string(n.name);
  }
  // Function keys F1 to F24 are accepted: "F12" gives 12 and then "F12", while "f0", "f25" and
  // "f1a" are refused.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < k.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(k[i]))) return std::nullopt;
      n = n * 10 + (k[i] - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> to_gtk_accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The "<=" lets an empty tail be pushed, so "Ctrl+" ends with an empty last part and is refused
  // below, as is an empty text.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    // "CmdOrCtrl++" ends with the plus key itself.
    if (plus == start && plus + 1 == text.size() && !parts.empty()) {
      parts.push_back(text.substr(plus, 1));
      break;
    }
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  if (parts.empty() || parts.back().empty()) return std::nullopt;

  bool control = false, shift = false, alt = false, super = false;
  // Every part before the last must be a modifier, and one unknown part refuses the whole text.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control") {
      control = true;
    } else if (m == "shift") {
      shift = true;
    } else if (m == "alt" || m == "option" || m == "altgr") {
      alt = true;
    } else if (m == "super" || m == "meta" || m == "cmd" || m == "command") {
      super = true;
    } else {
      return std::nullopt;
    }
  }
  std::optional<std::string> key = key_name(parts.back());
  if (!key) return std::nullopt;

  // Shift does not exempt a key, so "Shift+CmdOrCtrl+Z" is refused too, while "Alt+Ctrl+C" passes.
  if (control && !alt && !super) {
    static constexpr const char* kEditing[] = {"c", "x", "v", "a", "z", "y"};
    for (const char* e : kEditing) {
      if (*key == e) return std::nullopt;
    }
  }

  std::string out;
  if (shift) out += "<Shift>";
  if (control) out += "<Control>";
  if (alt) out += "<Alt>";
  if (super) out += "<Super>";
  return out + *key;
}

}  // namespace velmora::shell
