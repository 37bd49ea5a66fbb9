// The names of env files, and the path of an env file that a command is about to create inside
// a project, checked as text.
// Where it leads on disk is settled by the write itself, which never follows a link below the
// project root (platform/project_tree.hpp).
#pragma once

#include <string>
#include <string_view>

#include "shared/result.hpp"

namespace mirovan {

// ".env", or a name beginning with ".env.": the files a scan reads, an import lists and a new file
// may be. Only ASCII bytes decide, so a name decides as its lossy UTF-8 form would.
bool is_env_file_name(std::string_view name);

// An Io error when the path holds a NUL byte (no system call can take it).
Status ensure_no_nul(std::string_view path);

// Trims the text, turns backslashes into slashes and checks that it names an env file
// (.env or .env.<something>) inside the project, with no "." or ".." component; returns that
// text, otherwise unchanged. Refusals are Message errors, except a NUL byte (Io).
Result<std::string> validate_target_path(std::string_view target_relative_path);

}  // namespace mirovan
