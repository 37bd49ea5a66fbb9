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
  std::string file_hash;                        // sha256_hex of the bytes read; empty when not read
  std::optional<std::string> last_modified_at;  // RFC 3339 UTC
  ParsedEnvFile parsed;
  // False for a file whose text was not read: `parsed` then holds no entries and one issue of
  // type kNotReadIssueType that says why, and what is stored of the file stays as the last scan
  // that read it left it.
  bool read = true;
};

// The issue type of a file that was not read, and why it was not. One such file never stops the
// scan of the others.
inline constexpr const char* kNotReadIssueType = "unread";
// Env files above this many bytes are not read: a hostile file of gigabytes then costs a scan
// nothing, while real env files are kilobytes.
inline constexpr std::size_t kScanLimitBytes = std::size_t{8} << 20;
inline constexpr const char* kTooLargeToScanMessage = "Env file is larger than 8 MiB and was not read";
inline constexpr const char* kNotUtf8Message = "Env file is not valid UTF-8 and was not read";
// Followed by the system's error, as "Permission denied (os error 13)".
inline constexpr const char* kCouldNotReadPrefix = "Env file could not be read: ";
inline constexpr const char* kFolderMessage = "Env file is a folder and was not read";
inline constexpr const char* kLinkMessage = "Env file is a symbolic link and was not read";
inline constexpr const char* kPipeMessage = "Env file is a named pipe and was not read";
inline constexpr const char* kNotRegularMessage = "Env file is not a regular file and was not read";

// What a scan lists for a file it did not read, with `message` as the reason.
ScannedEnvFile not_read_file(std::string relative_path, std::string message);

// The .gitignore of a folder on the way to an env file (the root included). Only these can
// decide whether git ignores a scanned file, so the walk reads no other.
struct ScannedGitignore {
  std::string folder;  // below the root, components joined with "/", lossy UTF-8; "" for the root
  std::string text;    // its bytes, not necessarily UTF-8
};

struct ProjectScan {
  std::vector<ScannedEnvFile> files;         // sorted by relative_path in byte order
  std::vector<ScannedGitignore> gitignores;  // in walk order, each folder once
  // Entries named like env files that are not regular files (a folder, a link, a pipe), each
  // listed as not read, in walk order. They are not env files unless the workspace stored a file
  // at that path: then the file has been replaced, and keep_replaced_files lists it.
  std::vector<ScannedEnvFile> not_files;
};

// Moves the entries of `scan.not_files` whose path `stored` holds into `scan.files`, which stays
// sorted by relative_path.
void keep_replaced_files(ProjectScan& scan, const std::function<bool(const std::string&)>& stored);

// Walks `root` (an absolute folder path) without following links below it, skipping dependency and
// build folders, and returns its env files and the .gitignore files above them. A file that cannot
// be read as UTF-8 text is listed as not read; only a root that is not a folder, or a folder
// that cannot be listed, fails the scan. The one thing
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

// The bytes of the ".gitignore" in the open folder `dir_fd` when it is a regular file (a link is
// not followed) of at most 1 MiB, UTF-8 or not; otherwise none, as for a missing one. They are
// matched against paths and never shown or stored.
std::optional<std::string> read_gitignore_at(int dir_fd);

// "default" for .env, "local", "example", otherwise the mode of .env.<mode>[.local]. Never fails.
std::string environment_name_for_path(std::string_view relative_path);

}  // namespace mirovan
