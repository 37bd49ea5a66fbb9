// File hashes: SHA-256 as 64 lower-case hexadecimal characters.
#pragma once

#include <string>
#include <string_view>

namespace mirovan {

std::string sha256_hex(std::string_view bytes);

}  // namespace mirovan
