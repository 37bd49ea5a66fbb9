// The project folder scanner: every env file below a project root, read, hashed and parsed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/env_parser.hpp"
#include "shared/result.hpp"

namespace mirovan {

struct ScannedEnvFile {
  std::string relative_path;                    // components joined with "/", lossy UTF-8
  std::string environment_name;                 // environment_name_for_path(relative_path)
  std::string file_hash;                        // sha256_hex of the bytes read
  std::optional<std::string> last_modified_at;  // RFC 3339 UTC
  ParsedEnvFile parsed;
};

// Env files above this many bytes are not read: each becomes one "invalid" parse issue (line 1)
// with kTooLargeToScanMessage and no entries, and its hash is taken a piece at a time. A hostile
// file of gigabytes then costs a scan nothing, while real env files are kilobytes.
inline constexpr std::size_t kScanLimitBytes = std::size_t{8} << 20;
inline constexpr const char* kTooLargeToScanMessage = "Env file is larger than 8 MiB and was not read";

// The .gitignore of a folder on the way to an env file (the root included). Only these can
// decide whether git ignores a scanned file, so the walk reads no other.
struct ScannedGitignore {
  std::string folder;  // below the root, components joined with "/", lossy UTF-8; "" for the root
  std::string text;
};

struct ProjectScan {
  std::vector<ScannedEnvFile> files;         // sorted by relative_path in byte order
  std::vector<ScannedGitignore> gitignores;  // in walk order, each folder once
};

// Walks `root` (an absolute folder path) without following links below it, skipping dependency and
// build folders, and returns its env files and the .gitignore files above them. The one thing
// it writes: a temporary file that a crashed save left in a visited folder a minute or more ago
// is removed.
Result<ProjectScan> scan_project_folder(const std::string& root);

// Test seam: called with a folder's relative path ("" for the root) before it is opened; a
// non-zero errno makes that opening fail with it.
using FolderOpenFault = std::function<int(std::string_view relative_folder)>;
// Skip leaves every .gitignore unread: the benchmark's measure of what reading them costs.
enum class GitignoreReading { Read, Skip };
Result<ProjectScan> scan_project_folder(const std::string& root, const FolderOpenFault& fault,
                                        GitignoreReading gitignores = GitignoreReading::Read);

// The text of the ".gitignore" in the open folder `dir_fd` when it is a regular file (a link is
// not followed) of at most 1 MiB of valid UTF-8; otherwise none, as for a missing one.
std::optional<std::string> read_gitignore_at(int dir_fd);

// "default" for .env, "local", "example", otherwise the mode of .env.<mode>[.local]. Never fails.
std::string environment_name_for_path(std::string_view relative_path);

}  // namespace mirovan
