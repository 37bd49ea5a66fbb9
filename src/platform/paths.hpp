// The path service: where the application keeps its data.
#pragma once

#include <string>

#include "shared/result.hpp"

namespace mirovan {

inline constexpr const char* kBundleIdentifier = "com.tovik.mirovan-app";

// $XDG_DATA_HOME/<bundle id> when XDG_DATA_HOME is an absolute path, else
// <home>/.local/share/<bundle id>. The home folder is HOME when set, not empty and absolute,
// else the account database's home directory when not empty.
Result<std::string> app_data_dir();
// <home>/.local/share/<bundle id>: the data folder when XDG_DATA_HOME names none.
Result<std::string> default_app_data_dir();
Result<std::string> home_dir();

}  // namespace mirovan
