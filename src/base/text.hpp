// Small text helpers shared by every module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::text {

// Removes Unicode White_Space (the no-break space included) from both ends.
// Invalid UTF-8 is left as it is.
std::string_view trim(std::string_view s);

bool is_valid_utf8(std::string_view s);

// The text with each ill-formed sequence replaced by U+FFFD, for names and
// messages that come from outside as bytes.
std::string to_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point (assumed valid).
void append_utf8(std::string& out, char32_t cp);

// The shortest decimal text that reads back as the same double, never with
// an exponent, without a fraction part when the value is whole: 12, 2.5,
// 0.1, 1000000, 0.0000001. NaN and infinities give "NaN", "inf", "-inf".
std::string format_double_plain(double value);

// The same digits, but a whole value keeps ".0" (5.0, 600.0).
std::string format_double_with_point(double value);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view s);

// The Unicode scalar values of UTF-8 text; an invalid byte gives U+FFFD.
std::u32string code_points(std::string_view s);

// The form under which two file names name one file on the drives that
// ignore letter case, accented letters included: FAT and exFAT (every memory
// card), and the drives of the other desktop systems. Each character is
// upper-cased then lower-cased, as those drives compare capitals; invalid
// bytes are kept as they are. It folds at least as much as those drives do,
// which is the safe side: two names kept apart that need not be.
std::string fold_file_name(std::string_view s);

// Turns a school, class or pupil name, or an export file name, into one file
// or folder name: trimmed, with the control characters (U+0000 to U+001F,
// U+007F) and " * / : < > ? \ | replaced by '_', and a
// result of one or two dots replaced by underscores so it never names the
// folder itself or its parent.
std::string sanitize_file_component(std::string_view name);

// The start of a cleaned name component that leaves `reserved` bytes of one
// file name for what follows it (a suffix, an extension), cut between two
// characters; an invalid byte counts as a character of its own. Empty when
// nothing fits.
std::string fit_file_component(std::string_view component, std::size_t reserved);

}  // namespace velmora::text
