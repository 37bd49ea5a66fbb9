#include "platform/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>

#include "platform/unique_fd.hpp"
#include "shared/ids.hpp"
#include "shared/secret.hpp"

namespace mirovan {
namespace {

AtomicWriteFault& fault_hook() {
  static AtomicWriteFault hook;
  return hook;
}

int injected(AtomicWriteStep step) { return fault_hook() ? fault_hook()(step) : 0; }

constexpr std::string_view kTempPrefix = ".mirovan-write-";
constexpr std::string_view kKeepPrefix = ".mirovan-keep-";
constexpr std::string_view kTempSuffix = ".tmp";
// Where a file system has no locks: far longer than any write takes, so a write still under way
// is never touched.
constexpr std::time_t kStaleTempSeconds = 60;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A leftover's lock: taken with `operation` (LOCK_SH or LOCK_EX) without waiting. True when it is
// held now; false when another process holds it, or when the file system has no locks (`errno`
// then says which).
bool lock_now(int fd, int operation) {
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Removes the temporary file unless it has been renamed into place. Its lock is held until the
// file is placed or gone, so no scan takes a write under way for a leftover.
struct TempFile {
  int folder_fd = -1;
  std::string name;
  int fd = -1;
  UniqueFd lock;  // the same open file as `fd`, kept past its close
  bool placed = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!placed && !name.empty()) ::unlinkat(folder_fd, name.c_str(), 0);
  }
};

// A fresh leftover name with `prefix`.
std::string leftover_name(std::string_view prefix) { return std::string(prefix) + new_id() + std::string(kTempSuffix); }

// Locks the file open at `fd` as a leftover under way and checks that `name` still stands for it:
// a scan may have taken it for a killed write's between its creation and the lock. False when
// the name has to be given up.
bool hold_leftover(int folder_fd, const std::string& name, int fd, int operation) {
  if (!lock_now(fd, operation) && errno == EWOULDBLOCK) return false;
  struct stat held {};
  struct stat found {};
  return ::fstat(fd, &held) == 0 && ::fstatat(folder_fd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(held, found);
}

// Every leftover in the folder that a crash left long ago; nothing here fails a write.
void remove_stale_temps(int folder_fd) {
  const int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (is_write_leftover_name(entry->d_name)) remove_stale_write_leftover(folder_fd, entry->d_name);
  }
  ::closedir(dir);
}

// Readable by this user alone while the bytes go in, whatever the umask; the file's own bits
// come only just before the rename.
Status create_temp(int folder_fd, TempFile& temp) {
  if (int err = injected(AtomicWriteStep::CreateTemp)) return AppError::io_errno(err);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string candidate = leftover_name(kTempPrefix);
    UniqueFd fd(::openat(folder_fd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
      if (errno != EEXIST) return AppError::io_errno(errno);
      continue;
    }
    UniqueFd lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!lock.valid()) {
      const int err = errno;
      ::unlinkat(folder_fd, candidate.c_str(), 0);
      return AppError::io_errno(err);
    }
    if (!hold_leftover(folder_fd, candidate, fd.get(), LOCK_EX)) continue;
    temp.folder_fd = folder_fd;
    temp.name = std::move(candidate);
    temp.fd = fd.release();
    temp.lock = std::move(lock);
    return {};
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
    if (n == 0) return AppError::io_errno(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Moves the temporary file to the target without ever replacing an existing one.
int place_new(int folder_fd, const std::string& from, const std::string& to) {
  if (::renameat2(folder_fd, from.c_str(), folder_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // File systems without RENAME_NOREPLACE: link() is just as exclusive.
  if (::linkat(folder_fd, from.c_str(), folder_fd, to.c_str(), 0) != 0) return errno;
  ::unlinkat(folder_fd, from.c_str(), 0);
  return 0;
}

AppError not_regular_file(const std::string& shown_path) {
  return AppError::io_message(shown_path + " is not a regular file; nothing was written");
}

// What stands at `name`: 0 with `info` filled, ENOENT when nothing does, or another errno.
int entry_at(int folder_fd, const std::string& name, struct stat& info) {
  return ::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Puts the temporary file at `name` in place of a regular file only, or where nothing stands.
// Where the folder allows it, the temporary file and the entry at `name` are swapped, and the
// entry displaced is what is judged: a regular file is removed, anything else swapped back. A
// file system without the swap gets the check right before the rename instead.
Status place_instead_of_file(int folder_fd, TempFile& temp, const std::string& name, const std::string& shown_path) {
  // A few rounds, should the entry come and go between the steps.
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat info {};
    if (int err = entry_at(folder_fd, name, info); err == ENOENT) {
      if (int injected_err = injected(AtomicWriteStep::Rename)) return AppError::io_errno(injected_err);
      const int placed = place_new(folder_fd, temp.name, name);
      if (placed == 0) return {};
      if (placed != EEXIST) return AppError::io_errno(placed);
      continue;
    } else if (err != 0) {
      return AppError::io_errno(err);
    }
    if (!S_ISREG(info.st_mode)) return not_regular_file(shown_path);
    if (int injected_err = injected(AtomicWriteStep::Rename)) return AppError::io_errno(injected_err);
    if (::renameat2(folder_fd, temp.name.c_str(), folder_fd, name.c_str(), RENAME_EXCHANGE) != 0) {
      if (errno == ENOENT) continue;
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return AppError::io_errno(errno);
      if (::renameat(folder_fd, temp.name.c_str(), folder_fd, name.c_str()) != 0) return AppError::io_errno(errno);
      return {};
    }
    struct stat displaced {};
    const int err = entry_at(folder_fd, temp.name, displaced);
    if (err == 0 && S_ISREG(displaced.st_mode)) {
      ::unlinkat(folder_fd, temp.name.c_str(), 0);
      return {};
    }
    // Something else was put there meanwhile: it goes back to its name, and the new bytes go.
    if (::renameat2(folder_fd, temp.name.c_str(), folder_fd, name.c_str(), RENAME_EXCHANGE) != 0 &&
        ::renameat(folder_fd, temp.name.c_str(), folder_fd, name.c_str()) != 0) {
      temp.name.clear();  // what stands at the temporary name now is not ours to remove
    }
    return not_regular_file(shown_path);
  }
  return AppError::io_errno(EAGAIN);
}

Status sync_folder(int folder_fd) {
  if (int err = injected(AtomicWriteStep::SyncFolder)) return AppError::io_errno(err);
  // Some file systems cannot sync a folder; the rename itself has already happened.
  if (::fsync(folder_fd) != 0 && errno != EINVAL) return AppError::io_errno(errno);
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

// The process umask, read without changing it (umask(2) can only set, and other threads create
// files meanwhile). Unreadable: the strictest mask, so a new file is never more open than asked.
mode_t current_umask() {
  UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!status.valid()) return 077;
  char buffer[4096];
  const ssize_t n = ::read(status.get(), buffer, sizeof buffer - 1);
  if (n <= 0) return 077;
  buffer[n] = '\0';
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const std::size_t at = text.find("\nUmask:");
  if (at == std::string_view::npos) return 077;
  return static_cast<mode_t>(std::strtoul(buffer + at + 7, nullptr, 8) & 0777);
}

// The file at `name` opened for reading, when it is still the one `expected` describes.
UniqueFd open_same_file(int folder_fd, const std::string& name, const struct stat& expected) {
  UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat now {};
  if (!fd.valid() || ::fstat(fd.get(), &now) != 0 || now.st_dev != expected.st_dev || now.st_ino != expected.st_ino) {
    return UniqueFd();
  }
  return fd;
}

bool read_all_from_start(int fd, std::string& out) {
  char chunk[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
}

// Takes back a write that landed where it must not stay: the replaced file's bytes and bits are
// written back, or the new file is removed. Only while the name still holds the file written;
// failures leave things as they are.
void undo_placement(int folder_fd, const std::string& name, const struct stat& written, const UniqueFd& previous,
                    mode_t previous_bits) {
  struct stat now {};
  if (::fstatat(folder_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (now.st_dev != written.st_dev || now.st_ino != written.st_ino) return;
  std::string former;
  if (previous.valid() && read_all_from_start(previous.get(), former)) {
    AtomicWriteOptions back;
    back.exact_mode = previous_bits != 0 ? previous_bits : 0600;
    (void)write_file_atomically_at(folder_fd, name, former, std::move(back));
    wipe_string(former);
    return;
  }
  ::unlinkat(folder_fd, name.c_str(), 0);
}

}  // namespace

bool is_write_leftover_name(std::string_view name) {
  std::string_view id;
  for (const std::string_view prefix : {kTempPrefix, kKeepPrefix}) {
    if (name.starts_with(prefix) && name.ends_with(kTempSuffix) && name.size() >= prefix.size() + kTempSuffix.size()) {
      id = name.substr(prefix.size(), name.size() - prefix.size() - kTempSuffix.size());
    }
  }
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A write cut short by a crash or a kill leaves its temporary file (the new bytes) or its kept
// file (the former ones) behind, secrets among them, in the project folder where git or a backup
// may pick them up. Its writer's lock went with its process.
void remove_stale_write_leftover(int folder_fd, const char* name) {
  if (!is_write_leftover_name(name)) return;
  UniqueFd fd(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return;
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return;
  if (!lock_now(fd.get(), LOCK_EX)) {
    if (errno == EWOULDBLOCK) return;  // a write under way
    if (std::time(nullptr) - info.st_ctime < kStaleTempSeconds) return;
  }
  // Only the file locked: the name may stand for another one by now.
  struct stat found {};
  if (::fstatat(folder_fd, name, &found, AT_SYMLINK_NOFOLLOW) == 0 && same_file(found, info)) {
    ::unlinkat(folder_fd, name, 0);
  }
}

Result<std::optional<KeptFile>> KeptFile::keep(int folder_fd, const std::string& name) {
  UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<KeptFile>();
    if (errno == ELOOP) return AppError::io_message("not a regular file");
    return AppError::io_errno(errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return AppError::io_errno(errno);
  if (!S_ISREG(info.st_mode)) return AppError::io_message("not a regular file");
  // Locked before it has its second name, so no scan ever finds that name unlocked. Another
  // program's exclusive lock on the file only keeps it from being shared: the second name is then
  // left alone by scans for as long as that lock stands.
  (void)lock_now(fd.get(), LOCK_SH);
  if (int err = injected(AtomicWriteStep::Keep)) return AppError::io_errno(err);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string second = leftover_name(kKeepPrefix);
    if (::linkat(folder_fd, name.c_str(), folder_fd, second.c_str(), 0) != 0) {
      if (errno == EEXIST) continue;
      return AppError::io_errno(errno);
    }
    KeptFile kept;
    kept.folder_fd_ = folder_fd;
    kept.name_ = name;
    kept.second_name_ = std::move(second);
    // What was linked is what the name held then, which may no longer be the file opened.
    struct stat linked {};
    if (::fstatat(folder_fd, kept.second_name_.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0) {
      return AppError::io_errno(errno);
    }
    kept.lock_ = std::move(fd);
    kept.device_ = static_cast<std::uint64_t>(linked.st_dev);
    kept.inode_ = static_cast<std::uint64_t>(linked.st_ino);
    if (!same_file(linked, info)) kept.lock_.reset();
    return std::optional<KeptFile>(std::move(kept));
  }
  return AppError::io_errno(EEXIST);
}

KeptFile::KeptFile(KeptFile&& other) noexcept
    : folder_fd_(other.folder_fd_),
      name_(std::move(other.name_)),
      second_name_(std::exchange(other.second_name_, std::string())),
      lock_(std::move(other.lock_)),
      device_(other.device_),
      inode_(other.inode_) {}

KeptFile::~KeptFile() {
  if (!second_name_.empty()) ::unlinkat(folder_fd_, second_name_.c_str(), 0);
}

bool KeptFile::is(std::uint64_t device, std::uint64_t inode) const { return device == device_ && inode == inode_; }

Status KeptFile::put_back() {
  if (second_name_.empty()) return AppError::io_errno(ENOENT);
  if (int err = injected(AtomicWriteStep::PutBack)) return AppError::io_errno(err);
  if (::renameat(folder_fd_, second_name_.c_str(), folder_fd_, name_.c_str()) != 0) return AppError::io_errno(errno);
  second_name_.clear();
  // The rename needs no space; should the folder's sync fail, the former file stands all the same.
  (void)::fsync(folder_fd_);
  return {};
}

void set_atomic_write_fault_for_testing(AtomicWriteFault fault) { fault_hook() = std::move(fault); }

namespace {

Status write_atomically(int folder_fd, const std::string& name, const std::string& shown_path, std::string_view bytes,
                        AtomicWriteOptions options) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return AppError::io_errno(EISDIR);
  }
  const bool files_only = options.mode == AtomicWriteMode::ReplaceFileOrCreate;
  const bool replace = options.mode == AtomicWriteMode::ReplaceOrCreate || files_only;

  // The replaced file's permission bits carry over; a new file gets the requested bits less the
  // umask. A link at the name is replaced by the rename like anything else, never followed,
  // unless only a regular file may be replaced.
  bool replacing = false;
  struct stat original {};
  if (replace) {
    if (::fstatat(folder_fd, name.c_str(), &original, AT_SYMLINK_NOFOLLOW) == 0) {
      replacing = S_ISREG(original.st_mode);
      if (files_only && !replacing) return not_regular_file(shown_path);
    } else if (errno != ENOENT) {
      return AppError::io_errno(errno);
    }
  }
  // Kept open while a check may undo the write: the replaced bytes stay readable through it.
  UniqueFd previous;
  if (replacing && options.check_placed) previous = open_same_file(folder_fd, name, original);

  remove_stale_temps(folder_fd);
  TempFile temp;
  MV_TRY(create_temp(folder_fd, temp));
  MV_TRY(write_all(temp.fd, bytes));
  if (int err = injected(AtomicWriteStep::SyncFile)) return AppError::io_errno(err);
  if (::fsync(temp.fd) != 0) return AppError::io_errno(errno);

  mode_t bits = options.new_file_mode & ~current_umask() & 07777;
  if (options.exact_mode != 0) {
    bits = options.exact_mode & 07777;
  } else if (replacing) {
    // The new file belongs to this process; the replaced one's owner and group carry over where
    // the system allows it. A group that cannot be kept takes its permission bits with it, so
    // they never open the secrets to this process's own group instead.
    bits = original.st_mode & 07777;
    if (!keep_owner(temp.fd, original)) bits &= ~mode_t{070};
  }
  // Bits that let others read wait until the file stands at its name: a kill before that leaves
  // a temporary copy of the new bytes that only this user can read. A duplicate of the
  // descriptor sets them, so the close below still reports a failed write.
  const bool opens_to_others = (bits & 077) != 0;
  if (!opens_to_others && ::fchmod(temp.fd, bits) != 0) return AppError::io_errno(errno);
  UniqueFd mode_fd(opens_to_others ? ::fcntl(temp.fd, F_DUPFD_CLOEXEC, 0) : -1);
  if (opens_to_others && !mode_fd.valid()) return AppError::io_errno(errno);
  struct stat written {};
  if (::fstat(temp.fd, &written) != 0) return AppError::io_errno(errno);
  if (int err = injected(AtomicWriteStep::Close)) return AppError::io_errno(err);
  int fd = std::exchange(temp.fd, -1);
  if (::close(fd) != 0) return AppError::io_errno(errno);

  if (files_only) {
    MV_TRY(place_instead_of_file(folder_fd, temp, name, shown_path));
  } else if (int err = injected(AtomicWriteStep::Rename)) {
    return AppError::io_errno(err);
  } else if (replace) {
    if (::renameat(folder_fd, temp.name.c_str(), folder_fd, name.c_str()) != 0) return AppError::io_errno(errno);
  } else if (int err = place_new(folder_fd, temp.name, name)) {
    return AppError::io_errno(err);
  }
  temp.placed = true;
  if (options.check_placed) {
    if (Status placed = options.check_placed(); !placed.ok()) {
      undo_placement(folder_fd, name, written, previous, original.st_mode & 07777);
      return placed;
    }
  }
  if (options.placed) *options.placed = true;
  if (opens_to_others) {
    if (int err = injected(AtomicWriteStep::SetMode)) return AppError::io_errno(err);
    if (::fchmod(mode_fd.get(), bits) != 0) return AppError::io_errno(errno);
  }
  return sync_folder(folder_fd);
}

}  // namespace

Status write_file_atomically_at(int folder_fd, const std::string& name, std::string_view bytes,
                                AtomicWriteOptions options) {
  return write_atomically(folder_fd, name, name, bytes, std::move(options));
}

Status write_file_atomically(const std::string& path, std::string_view bytes, AtomicWriteOptions options) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid()) return AppError::io_errno(errno);
  return write_atomically(folder_fd.get(), name, path, bytes, std::move(options));
}

}  // namespace mirovan
