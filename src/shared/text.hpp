// UTF-8 text helpers: validation and trimming of Unicode White_Space (a byte-order mark is not white space).
#pragma once

#include <string>
#include <string_view>

namespace mirovan {

bool is_valid_utf8(std::string_view text);
// Replaces every invalid UTF-8 sequence with one U+FFFD: a sequence cut short (E2 82) is one, a
// byte that cannot start or continue one (FF, a stray 80) is one each.
std::string to_valid_utf8(std::string_view text);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Inline for its common case, both ends already printable ASCII: the parser trims several
// pieces of every line.
inline std::string_view trim(std::string_view text) {
  auto printable_ascii = [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80;
  };
  if (text.empty() || (printable_ascii(text.front()) && printable_ascii(text.back()))) return text;
  return trim_end(trim_start(text));
}
// True when the text is empty or white space only.
bool is_blank(std::string_view text);

// The position of the first byte at or after `from` that a JSON string cannot hold as it is (a
// control character, a quotation mark or a reverse solidus), or the text's size when none is.
std::size_t find_json_special(std::string_view text, std::size_t from);

}  // namespace mirovan
