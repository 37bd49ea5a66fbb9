/*
 * Turns a requested env file path into checked text without touching the disk.
 * validate_target_path refuses a NUL first, then trims, unifies the slashes and walks the
 * components, and the last non-empty one must pass is_env_file_name.
 */
#include "shared/target_path.hpp"

#include "shared/text.hpp"

namespace mirovan {
namespace {

constexpr const char* kOutside = "target env file path must stay inside the project";
constexpr const char* kDotComponent = "target env file path must not contain a \".\" component";

}  // namespace

// The second test includes the dot after "env", so ".env.local" passes and ".envrc" does not.
bool is_env_file_name(std::string_view name) { return name == ".env" || name.starts_with(".env."); }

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
  // Comes before the leading-slash test and the split: "\.env" is then refused as "/.env", and
  // "..\.env" shows its "..".
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.front() == '/') return AppError::message("target env file path must be relative to the project");

  std::string_view file_name;
  bool dot = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // "app//.env" splits into "app", "" and ".env"; the empty one is skipped, but the returned
    // text keeps both slashes.
    if (component.empty()) continue;
    if (component == "..") return AppError::message(kOutside);
    // Only noted here, so that "./../.env" is still refused with kOutside.
    dot = dot || component == ".";
    file_name = component;
  }
  // "./.env" and ".env" would be one file under two names in messages and snapshot reasons, and
  // a trailing "." would make a folder of the file's name.
  if (dot) return AppError::message(kDotComponent);
  if (file_name.empty()) return AppError::message("invalid env file name");
  if (!is_env_file_name(file_name)) {
    return AppError::message("target file must be named .env, .env.example, or .env.<mode>");
  }
  return text;
}

}  // namespace mirovan
