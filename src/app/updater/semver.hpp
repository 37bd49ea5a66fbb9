// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and their precedence order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"

namespace mirovan {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  std::string build;                     // ignored by the order
};

// Strict form; one leading "v" is accepted, as release tags often carry it.
Result<SemVer> parse_semver(std::string_view text);
// Negative, zero or positive as `a` precedes, equals or follows `b`.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace mirovan
