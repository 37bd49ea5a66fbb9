// The path of an env file that a command is about to create inside a project: checked as text,
// joined onto the project root, and checked on disk against symlinked folders leading outside.
#pragma once

#include <string>
#include <string_view>

#include "shared/result.hpp"

namespace mirovan {

// An Io error when the path holds a NUL byte (no system call can take it).
Status ensure_no_nul(std::string_view path);

// Trims the text, turns backslashes into slashes and checks that it names an env file
// (.env or .env.<something>) inside the project; returns that text, otherwise unchanged.
// Refusals are Message errors, except a NUL byte (Io).
Result<std::string> validate_target_path(std::string_view target_relative_path);

// root + "/" + validated text (never a join that lets an absolute right side replace the root).
std::string join_target_path(std::string_view root_path, std::string_view validated);

// The nearest existing ancestor of the target's folder, resolved, must be the resolved root or
// inside it: "target env file path must stay inside the project".
Status ensure_target_inside_root(const std::string& root_path, const std::string& target_path);

struct TargetPath {
  std::string validated;  // the text used in messages and snapshot reasons
  std::string path;       // the file to create
};

// validate_target_path, then the join, then ensure_target_inside_root.
Result<TargetPath> resolve_target_path(std::string_view root_path, std::string_view target_relative_path);

}  // namespace mirovan
