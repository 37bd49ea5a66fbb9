// The built-in usage-analytics app key and the analytics flag derived from it.
#pragma once

#include <string_view>

namespace mirovan {

// The key as built in (may be blank).
std::string_view analytics_app_key();
// True exactly when the key is not blank after trimming.
bool analytics_flag();

}  // namespace mirovan
