// Where a folder sits in a git work tree, found on disk as git itself finds it, without running git.
#pragma once

#include <optional>
#include <string>

namespace mirovan {

struct EnclosingWorkTree {
  std::string top;     // the work tree's top folder, a real path
  std::string prefix;  // the folder's path below it, components joined with "/", never empty
};

// The work tree above `folder` (the nearest folder above it, the real path, that holds a
// ".git" repository folder or a "gitdir:" file), searched no further than the file system that
// holds `folder`, as git does. None when `folder` cannot be resolved or no such folder exists.
// `folder`'s own ".git" is not looked at: a caller decides what one there means.
std::optional<EnclosingWorkTree> enclosing_git_work_tree(const std::string& folder);

}  // namespace mirovan
