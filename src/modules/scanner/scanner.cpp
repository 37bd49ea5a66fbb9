#include "modules/scanner/scanner.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>

#include "platform/atomic_file.hpp"
#include "platform/regular_file.hpp"
#include "platform/unique_fd.hpp"
#include "shared/clock.hpp"
#include "shared/hash.hpp"
#include "shared/target_path.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

// Dependency, build and repository folders; matched whole and case-sensitively below the root.
constexpr std::string_view kSkippedNames[] = {".git", "dist", "build", ".next", ".nuxt", "vendor", "node_modules"};

// Larger .gitignore files are not read: a real one is small, and a huge one would stall every scan.
constexpr std::size_t kGitignoreLimit = 1024 * 1024;
constexpr char kGitignoreName[] = ".gitignore";

// Folders deeper than this give up their descriptor while a child is walked and reopen on demand,
// so a pathologically deep tree cannot exhaust the descriptor table.
constexpr std::size_t kHeldFolderLimit = 64;

bool is_skipped_name(std::string_view name) {
  return std::find(std::begin(kSkippedNames), std::end(kSkippedNames), name) != std::end(kSkippedNames);
}

// Why an entry of this type, named like an env file, is not read.
const char* not_a_file_message(unsigned char type) {
  switch (type) {
    case DT_DIR: return kFolderMessage;
    case DT_LNK: return kLinkMessage;
    case DT_FIFO: return kPipeMessage;
    default: return kNotRegularMessage;
  }
}

void sort_by_path(std::vector<ScannedEnvFile>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const ScannedEnvFile& a, const ScannedEnvFile& b) { return a.relative_path < b.relative_path; });
}

struct Entry {
  std::uint32_t name_offset;
  std::uint32_t name_length;
  unsigned char type;
};

// One folder on the walk: its listing, read whole when the folder is opened, and the next entry.
struct Frame {
  UniqueFd fd;
  std::string name;      // own name (empty for the root)
  std::string relative;  // raw bytes below the root, "" for the root
  std::string names;
  std::vector<Entry> entries;
  std::size_t next = 0;
  bool has_gitignore = false;   // its listing names a .gitignore
  bool gitignore_read = false;  // read once, when the first env file below it is kept

  std::string_view entry_name(const Entry& e) const {
    return std::string_view(names).substr(e.name_offset, e.name_length);
  }
};

struct Walk {
  const std::string& root;
  const FolderOpenFault* fault;
  GitignoreReading reading;
  std::vector<Frame> stack{};
  std::vector<char> buffer = std::vector<char>(64 * 1024);
  ProjectScan scan{};

  std::string full_path(std::string_view relative) const {
    if (relative.empty()) return root;
    std::string out = root;
    if (out.empty() || out.back() != '/') out += '/';
    out += relative;
    return out;
  }

  static std::string join(std::string_view relative, std::string_view name) {
    if (relative.empty()) return std::string(name);
    std::string out;
    out.reserve(relative.size() + 1 + name.size());
    out.append(relative).append("/").append(name);
    return out;
  }

  AppError walk_error(std::string_view relative, int err) const {
    return AppError::message("IO error for operation on " + to_valid_utf8(full_path(relative)) + ": " +
                             AppError::io_errno(err).text);
  }

  // Reads a folder's whole listing through getdents64, in the order the file system gives.
  int list(Frame& frame) {
    for (;;) {
      const ssize_t n = ::getdents64(frame.fd.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      for (ssize_t pos = 0; pos < n;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer.data() + pos);
        pos += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        const std::size_t length = std::strlen(name);
        if (length == sizeof kGitignoreName - 1 && std::memcmp(name, kGitignoreName, length) == 0) {
          frame.has_gitignore = true;
        }
        frame.entries.push_back(
            {static_cast<std::uint32_t>(frame.names.size()), static_cast<std::uint32_t>(length), d->d_type});
        frame.names.append(name, length);
      }
    }
  }

  int injected(std::string_view relative) const { return (fault && *fault) ? (*fault)(relative) : 0; }

  // The descriptor of stack[index], reopened component by component (never through a link) from
  // the nearest folder that still holds one.
  Result<int> folder_fd(std::size_t index) {
    if (stack[index].fd.valid()) return stack[index].fd.get();
    std::size_t base = index;
    while (!stack[base].fd.valid()) --base;
    UniqueFd current;
    int at = stack[base].fd.get();
    for (std::size_t i = base + 1; i <= index; ++i) {
      const int fd = ::openat(at, stack[i].name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return walk_error(stack[i].relative, errno);
      current.reset(fd);  // each step needs only its parent, which this closes
      at = fd;
    }
    stack[index].fd = std::move(current);
    return stack[index].fd.get();
  }

  Status open_root() {
    if (const int err = injected("")) return walk_error("", err);
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return walk_error("", errno);
    Frame frame;
    frame.fd.reset(fd);
    if (const int err = list(frame)) return walk_error("", err);
    stack.push_back(std::move(frame));
    return {};
  }

  Status enter_folder(std::size_t parent, std::string_view name) {
    std::string relative = join(stack[parent].relative, name);
    if (const int err = injected(relative)) return walk_error(relative, err);
    MV_TRY_ASSIGN(const int parent_fd, folder_fd(parent));
    const int fd = ::openat(parent_fd, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return walk_error(relative, errno);
    Frame frame;
    frame.fd.reset(fd);
    frame.name = std::string(name);
    frame.relative = std::move(relative);
    if (const int err = list(frame)) return walk_error(frame.relative, err);
    if (parent >= kHeldFolderLimit) stack[parent].fd.reset();
    stack.push_back(std::move(frame));
    return {};
  }

  // The .gitignore files of `folder` and the folders above it that are not read yet. One that
  // cannot be read counts as absent, as git takes it.
  Status read_gitignores(std::size_t folder) {
    if (reading == GitignoreReading::Skip) return {};
    for (std::size_t i = 0; i <= folder; ++i) {
      if (!stack[i].has_gitignore || stack[i].gitignore_read) continue;
      stack[i].gitignore_read = true;
      MV_TRY_ASSIGN(const int dir_fd, folder_fd(i));
      if (auto text = read_gitignore_at(dir_fd)) {
        scan.gitignores.push_back({to_valid_utf8(stack[i].relative), std::move(*text)});
      }
    }
    return {};
  }

  // A "\" stays as it is: on this platform it is part of a name, not a separator.
  std::string relative_path(std::size_t folder, std::string_view name) const {
    return to_valid_utf8(join(stack[folder].relative, name));
  }

  Status keep_file(std::size_t folder, std::string_view name) {
    MV_TRY(read_gitignores(folder));
    MV_TRY_ASSIGN(const int dir_fd, folder_fd(folder));
    // Opened without blocking and checked to be a regular file, so a pipe put in its place since
    // the listing cannot stall the scan.
    Result<RegularFileContent> read = read_regular_file_nofollow_at(dir_fd, std::string(name).c_str(), kScanLimitBytes);
    if (!read.ok()) {
      scan.files.push_back(not_read_file(relative_path(folder, name), kCouldNotReadPrefix + read.error().text));
      return {};
    }
    RegularFileContent& content = read.value();
    if (content.exceeds_limit || !is_valid_utf8(content.bytes)) {
      scan.files.push_back(
          not_read_file(relative_path(folder, name), content.exceeds_limit ? kTooLargeToScanMessage : kNotUtf8Message));
      return {};
    }

    ScannedEnvFile file;
    file.relative_path = relative_path(folder, name);
    file.last_modified_at = format_rfc3339(content.mtime_seconds, content.mtime_nanoseconds);
    file.environment_name = environment_name_for_path(file.relative_path);
    file.file_hash = sha256_hex(content.bytes);
    file.parsed = parse_env_text(std::make_shared<const std::string>(std::move(content.bytes)));
    scan.files.push_back(std::move(file));
    return {};
  }

  // An entry named like an env file that is not a regular file. Its folder's .gitignore files are
  // read as for a file, so its git findings are right should it turn out to replace one.
  Status note_not_a_file(std::size_t folder, std::string_view name, unsigned char type) {
    MV_TRY(read_gitignores(folder));
    scan.not_files.push_back(not_read_file(relative_path(folder, name), not_a_file_message(type)));
    return {};
  }

  Status run() {
    MV_TRY(open_root());
    while (!stack.empty()) {
      const std::size_t top = stack.size() - 1;
      Frame& frame = stack[top];
      if (frame.next == frame.entries.size()) {
        stack.pop_back();
        continue;
      }
      const Entry entry = frame.entries[frame.next++];
      // Points into the frame's listing: valid until a child frame is pushed, which is the last use.
      const std::string_view name = frame.entry_name(entry);
      // Pruned by name before anything else, so a skipped folder is never opened or examined.
      if (is_skipped_name(name)) continue;

      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        MV_TRY_ASSIGN(const int dir_fd, folder_fd(top));
        struct stat st {};
        if (::fstatat(dir_fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          return walk_error(join(stack[top].relative, name), errno);
        }
        type = static_cast<unsigned char>(IFTODT(st.st_mode));
      }
      if (type != DT_REG && is_env_file_name(name)) MV_TRY(note_not_a_file(top, name, type));
      if (type == DT_DIR) {
        MV_TRY(enter_folder(top, name));
      } else if (type == DT_REG && is_env_file_name(name)) {
        MV_TRY(keep_file(top, name));
      } else if (type == DT_REG && is_write_leftover_name(name)) {
        // A save cut short by a crash left its plaintext here; the scan is what visits it next.
        MV_TRY_ASSIGN(const int dir_fd, folder_fd(top));
        remove_stale_write_leftover(dir_fd, std::string(name).c_str());
      }
    }
    return {};
  }
};

}  // namespace

Result<ProjectScan> scan_project_folder(const std::string& root, const FolderOpenFault& fault,
                                        GitignoreReading gitignores) {
  struct stat st {};
  if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return AppError::message("project path is not a folder");
  }
  Walk walk{root, &fault, gitignores};
  MV_TRY(walk.run());
  sort_by_path(walk.scan.files);
  return std::move(walk.scan);
}

ScannedEnvFile not_read_file(std::string relative_path, std::string message) {
  ScannedEnvFile file;
  file.relative_path = std::move(relative_path);
  file.environment_name = environment_name_for_path(file.relative_path);
  file.parsed = parse_env_text(std::string_view());
  // The issue's message is a view: the file's own message store holds its text.
  auto messages = std::make_shared<std::deque<std::string>>();
  const std::string& held = messages->emplace_back(std::move(message));
  file.parsed.issues.push_back({IssueText(kNotReadIssueType), IssueText(held), 1});
  file.parsed.messages = std::move(messages);
  file.read = false;
  return file;
}

void keep_replaced_files(ProjectScan& scan, const std::function<bool(const std::string&)>& stored) {
  std::vector<ScannedEnvFile>& entries = scan.not_files;
  const auto replaced = std::stable_partition(
      entries.begin(), entries.end(), [&](const ScannedEnvFile& entry) { return !stored(entry.relative_path); });
  if (replaced == entries.end()) return;
  std::move(replaced, entries.end(), std::back_inserter(scan.files));
  entries.erase(replaced, entries.end());
  sort_by_path(scan.files);
}

Result<ProjectScan> scan_project_folder(const std::string& root) {
  return scan_project_folder(root, FolderOpenFault{});
}

std::optional<std::string> read_gitignore_at(int dir_fd) {
  auto content = read_regular_file_nofollow_at(dir_fd, kGitignoreName, kGitignoreLimit);
  // Bytes as they are, as git reads them: a line that is not UTF-8 (a Latin-1 comment, a pattern
  // in a legacy encoding) matches as its bytes and leaves the other lines in force.
  if (!content.ok() || content->exceeds_limit) return std::nullopt;
  return std::move(content->bytes);
}

std::string environment_name_for_path(std::string_view relative_path) {
  std::string path(relative_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::size_t slash = path.rfind('/');
  std::string_view name(path);
  if (slash != std::string::npos) name.remove_prefix(slash + 1);

  if (name == ".env") return "default";
  if (name == ".env.local") return "local";
  if (name == ".env.example") return "example";
  if (!name.starts_with(".env.")) return std::string(name);
  while (name.starts_with(".env.")) name.remove_prefix(5);
  while (name.ends_with(".local")) name.remove_suffix(6);
  return std::string(name);
}

}  // namespace mirovan
