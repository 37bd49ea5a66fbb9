#include "shared/target_path.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "shared/text.hpp"

namespace mirovan {
namespace {

constexpr const char* kOutside = "target env file path must stay inside the project";

bool is_env_file_name(std::string_view name) { return name == ".env" || name.starts_with(".env."); }

Result<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return AppError::io_errno(errno);
  return std::string(resolved.get());
}

// The folder part of a path: everything before its last slash, "/" for a top-level name, "" for none.
std::string parent_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // a trailing slash names the same folder
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  std::size_t cut = slash;
  while (cut > 1 && path[cut - 1] == '/') --cut;
  return path.substr(0, cut);
}

}  // namespace

Status ensure_no_nul(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return AppError::io_message("file name contained an unexpected NUL byte");
  }
  return {};
}

Result<std::string> validate_target_path(std::string_view target_relative_path) {
  MV_TRY(ensure_no_nul(target_relative_path));
  std::string text(trim(target_relative_path));
  if (text.empty()) return AppError::message("target env file path is required");
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.front() == '/') return AppError::message("target env file path must be relative to the project");

  std::string_view file_name;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") return AppError::message(kOutside);
    file_name = component;
  }
  if (file_name.empty()) return AppError::message("invalid env file name");
  if (!is_env_file_name(file_name)) {
    return AppError::message("target file must be named .env, .env.example, or .env.<mode>");
  }
  return text;
}

std::string join_target_path(std::string_view root_path, std::string_view validated) {
  std::string out(root_path);
  out += '/';
  out += validated;
  return out;
}

Status ensure_target_inside_root(const std::string& root_path, const std::string& target_path) {
  MV_TRY(ensure_no_nul(root_path));
  MV_TRY(ensure_no_nul(target_path));
  MV_TRY_ASSIGN(const std::string root, real_path(root_path));

  // Walk up from the target's folder to the first path that exists (a link counts, dangling or not).
  std::string ancestor = parent_of(target_path);
  for (;;) {
    if (ancestor.empty()) ancestor = ".";
    struct stat info {};
    if (lstat(ancestor.c_str(), &info) == 0) break;
    if (errno != ENOENT) return AppError::io_errno(errno);
    if (ancestor == "/" || ancestor == ".") return AppError::io_errno(ENOENT);
    ancestor = parent_of(ancestor);
  }
  MV_TRY_ASSIGN(const std::string resolved, real_path(ancestor));

  const bool inside = resolved == root || root == "/" ||
                      (resolved.size() > root.size() && resolved.starts_with(root) && resolved[root.size()] == '/');
  if (!inside) return AppError::message(kOutside);
  return {};
}

Result<TargetPath> resolve_target_path(std::string_view root_path, std::string_view target_relative_path) {
  MV_TRY_ASSIGN(std::string validated, validate_target_path(target_relative_path));
  MV_TRY(ensure_no_nul(root_path));
  std::string path = join_target_path(root_path, validated);
  MV_TRY(ensure_target_inside_root(std::string(root_path), path));
  return TargetPath{std::move(validated), std::move(path)};
}

}  // namespace mirovan
