// The value mode of the derived-file commands: the one value written for every key.
#pragma once

#include <string>
#include <string_view>

#include "shared/result.hpp"

namespace mirovan {

inline constexpr const char* kPlaceholderValue = "CHANGE_ME";

// Trimmed, then exact: "" or "empty" give "", "placeholder" gives "CHANGE_ME"; anything else is
// Message "value mode must be empty or placeholder".
Result<std::string> value_for_mode(std::string_view value_mode);

}  // namespace mirovan
