#include "platform/git_work_tree.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "platform/regular_file.hpp"

namespace mirovan {
namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// git's test for a repository folder: a HEAD, an object store and refs.
bool is_git_directory(const std::string& path) {
  struct stat st {};
  return ::stat((path + "/HEAD").c_str(), &st) == 0 && S_ISREG(st.st_mode) && is_folder(path + "/objects") &&
         is_folder(path + "/refs");
}

// A ".git" file, as linked work trees and submodules have, names its repository this way.
bool is_git_file(const std::string& path) {
  auto content = read_regular_file(path, 4096);
  return content.ok() && !content->exceeds_limit && content->bytes.starts_with("gitdir: ");
}

}  // namespace

std::optional<EnclosingWorkTree> enclosing_git_work_tree(const std::string& folder) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  const std::string real(resolved.get());
  struct stat own {};
  if (::stat(real.c_str(), &own) != 0) return std::nullopt;

  std::string candidate = real;
  while (candidate.size() > 1) {
    const std::size_t slash = candidate.rfind('/');
    const std::string parent = slash == 0 ? "/" : candidate.substr(0, slash);
    // git stops its search at a mount point.
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != own.st_dev) return std::nullopt;
    const std::string dot_git = (parent == "/" ? "" : parent) + "/.git";
    if (is_git_directory(dot_git) || is_git_file(dot_git)) {
      return EnclosingWorkTree{parent, real.substr(parent == "/" ? 1 : parent.size() + 1)};
    }
    candidate = parent;
  }
  return std::nullopt;
}

}  // namespace mirovan
