// Timestamps: UTC RFC 3339 text whose byte order is its order in time.
#pragma once

#include <cstdint>
#include <string>

namespace mirovan {

// The current wall-clock time, e.g. 2026-03-01T09:05:07.120+00:00.
std::string now_rfc3339();

// Formats a time given as seconds since 1970-01-01 UTC plus nanoseconds: a fraction of 3, 6 or 9
// digits only when the nanoseconds are not zero, then "+00:00".
std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds);

}  // namespace mirovan
