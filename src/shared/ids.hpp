// Row ids: random UUID version 4 in 36-character lower-case hyphenated text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace mirovan {

// Takes 16 bytes from the OS random source (drawn in blocks per thread); the process stops when
// the source fails.
std::string new_id();

// Sets the version 4 and variant bits on `bytes` and writes them as 8-4-4-4-12 hex groups.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

}  // namespace mirovan
