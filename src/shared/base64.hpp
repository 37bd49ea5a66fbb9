// Standard Base64 (A-Z a-z 0-9 + /, "=" padding). The decoder accepts only the canonical form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shared/result.hpp"

namespace mirovan {

std::string encode_base64(std::string_view bytes);
// Appends the Base64 of `bytes` to `out`. Pieces whose sizes are multiples of 3 (the last one
// excepted) append up to the Base64 of the whole.
void append_base64(std::string& out, std::string_view bytes);
// Refuses ("invalid base64 data") a length that is not a multiple of four, padding other than what the
// data needs, non-zero unused bits in the last character, and any character outside the alphabet.
Result<std::string> decode_base64(std::string_view text);
// Decodes into `out`, which holds exactly decoded_base64_size(text) bytes.
Status decode_base64_into(std::string_view text, unsigned char* out);
// What decode_base64 would refuse, and otherwise the decoded length, without decoding.
Result<std::size_t> decoded_base64_size(std::string_view text);

}  // namespace mirovan
