/*
 * Resolves the per-user data folder from the environment first and the account database second,
 * only building path strings: no folder is created or checked for existence here.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace mirovan {

Result<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no fixed limit, and 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  return AppError::message("No home directory found");
}

Result<std::string> app_data_dir() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return std::string(data_home) + "/" + kBundleIdentifier;
  return default_app_data_dir();
}

Result<std::string> default_app_data_dir() {
  // A home of "/" is stripped to an empty string below, so the result still starts with one slash.
  MV_TRY_ASSIGN(std::string home, home_dir());
  while (!home.empty() && home.back() == '/') home.pop_back();
  return home + "/.local/share/" + kBundleIdentifier;
}

}  // namespace mirovan
