// Standard Base64 (A-Z a-z 0-9 + /, "=" padding). The decoder accepts only the canonical form.
#pragma once

#include <string>
#include <string_view>

#include "shared/result.hpp"

namespace mirovan {

std::string encode_base64(std::string_view bytes);
// Refuses ("invalid base64 data") a length that is not a multiple of four, padding other than what the
// data needs, non-zero unused bits in the last character, and any character outside the alphabet.
Result<std::string> decode_base64(std::string_view text);

}  // namespace mirovan
