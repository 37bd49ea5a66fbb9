// Standard Base64 (A-Z a-z 0-9 + /, "=" padding). The decoder accepts only the canonical form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shared/result.hpp"

namespace mirovan {

std::string encode_base64(std::string_view bytes);
// Refuses ("invalid base64 data") a length that is not a multiple of four, padding other than what the
// data needs, non-zero unused bits in the last character, and any character outside the alphabet.
Result<std::string> decode_base64(std::string_view text);
// What decode_base64 would refuse, and otherwise the decoded length, without decoding.
Result<std::size_t> decoded_base64_size(std::string_view text);

}  // namespace mirovan
