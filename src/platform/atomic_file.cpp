#include "platform/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>
#include <utility>

#include "shared/ids.hpp"

namespace mirovan {
namespace {

AtomicWriteFault& fault_hook() {
  static AtomicWriteFault hook;
  return hook;
}

int injected(AtomicWriteStep step) { return fault_hook() ? fault_hook()(step) : 0; }

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Removes the temporary file unless it has been renamed into place.
struct TempFile {
  std::string path;
  int fd = -1;
  bool placed = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!placed && !path.empty()) ::unlink(path.c_str());
  }
};

constexpr std::string_view kTempPrefix = ".mirovan-write-";
constexpr std::string_view kTempSuffix = ".tmp";
// Far longer than any write takes, so a write still under way is never touched.
constexpr std::time_t kStaleTempSeconds = 10 * 60;

// Exactly the names create_temp makes: the prefix, a lower-case UUID and the suffix.
bool is_temp_name(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  const std::string_view id = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A write cut short by a crash or a kill leaves its temporary file behind, holding the new
// bytes (secrets among them) in the project folder where git or a backup may pick them up.
// Leftovers are known by their name alone; the ones untouched for long are removed before the
// next write into their folder. Nothing here fails a write.
void remove_stale_temps(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temp_name(entry->d_name)) continue;
    struct stat info {};
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || now - info.st_mtime < kStaleTempSeconds) continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

Status create_temp(const std::string& folder, mode_t mode, TempFile& temp) {
  if (int err = injected(AtomicWriteStep::CreateTemp)) return AppError::io_errno(err);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string candidate = folder + "/" + std::string(kTempPrefix) + new_id() + std::string(kTempSuffix);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      temp.path = std::move(candidate);
      temp.fd = fd;
      return {};
    }
    if (errno != EEXIST) return AppError::io_errno(errno);
  }
  return AppError::io_errno(EEXIST);
}

Status write_all(int fd, std::string_view bytes) {
  if (int err = injected(AtomicWriteStep::Write)) return AppError::io_errno(err);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Moves the temporary file to the target without ever replacing an existing one.
int place_new(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // File systems without RENAME_NOREPLACE: link() is just as exclusive.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

Status sync_folder(const std::string& folder) {
  if (int err = injected(AtomicWriteStep::SyncFolder)) return AppError::io_errno(err);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return AppError::io_errno(errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the rename itself has already happened.
  if (rc != 0 && err != EINVAL) return AppError::io_errno(err);
  return {};
}

// True when the file at `fd` now has the group of `original` (and its owner, when allowed).
bool keep_owner(int fd, const struct stat& original) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  if (now.st_uid == original.st_uid && now.st_gid == original.st_gid) return true;
  if (injected(AtomicWriteStep::Chown) != 0) return false;
  if (::fchown(fd, original.st_uid, original.st_gid) == 0) return true;
  return now.st_gid == original.st_gid || ::fchown(fd, static_cast<uid_t>(-1), original.st_gid) == 0;
}

}  // namespace

void set_atomic_write_fault_for_testing(AtomicWriteFault fault) { fault_hook() = std::move(fault); }

Status write_file_atomically(const std::string& path, std::string_view bytes, AtomicWriteOptions options) {
  const std::string folder = folder_of(path);
  const bool replace = options.mode == AtomicWriteMode::ReplaceOrCreate;

  // The replaced file's permission bits carry over; a new file gets the requested bits less the umask.
  bool keep_mode = false;
  mode_t kept = 0;
  struct stat original {};
  if (replace) {
    if (::stat(path.c_str(), &original) == 0) {
      keep_mode = true;
      kept = original.st_mode & 07777;
    } else if (errno != ENOENT) {
      return AppError::io_errno(errno);
    }
  }

  remove_stale_temps(folder);
  TempFile temp;
  MV_TRY(create_temp(folder, keep_mode ? 0600 : options.new_file_mode, temp));
  // The new file belongs to this process; the replaced one's owner and group carry over where
  // the system allows it. A group that cannot be kept takes its permission bits with it, so
  // they never open the secrets to this process's own group instead.
  if (keep_mode && options.exact_mode == 0 && !keep_owner(temp.fd, original)) kept &= ~mode_t{070};
  if (options.exact_mode != 0) {
    keep_mode = true;
    kept = options.exact_mode & 07777;
  }
  if (keep_mode && ::fchmod(temp.fd, kept) != 0) return AppError::io_errno(errno);
  MV_TRY(write_all(temp.fd, bytes));
  if (int err = injected(AtomicWriteStep::SyncFile)) return AppError::io_errno(err);
  if (::fsync(temp.fd) != 0) return AppError::io_errno(errno);
  if (int err = injected(AtomicWriteStep::Close)) return AppError::io_errno(err);
  int fd = std::exchange(temp.fd, -1);
  if (::close(fd) != 0) return AppError::io_errno(errno);

  if (int err = injected(AtomicWriteStep::Rename)) return AppError::io_errno(err);
  if (replace) {
    if (::rename(temp.path.c_str(), path.c_str()) != 0) return AppError::io_errno(errno);
  } else if (int err = place_new(temp.path, path)) {
    return AppError::io_errno(err);
  }
  temp.placed = true;
  if (options.placed) *options.placed = true;
  return sync_folder(folder);
}

}  // namespace mirovan
