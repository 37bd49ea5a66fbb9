// UTF-8 text helpers: validation and trimming of Unicode White_Space (a byte-order mark is not white space).
#pragma once

#include <string>
#include <string_view>

namespace mirovan {

bool is_valid_utf8(std::string_view text);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view text);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);
// True when the text is empty or white space only.
bool is_blank(std::string_view text);

}  // namespace mirovan
