/*
 * Opens files without blocking and checks on the open descriptor that each is a regular file
 * before reading a byte. The path and name readers differ in start folder and link handling, and
 * go through open_and_read() to read_open_regular_file(), which does not close the descriptor.
 * Hashing has its own loop, so it holds one chunk rather than the whole file.
 */
#include "platform/regular_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.hpp"
#include "shared/hash.hpp"

namespace mirovan {
namespace {

// O_NONBLOCK keeps a FIFO or device from stalling the open; the fstat check then refuses it.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

}  // namespace

Result<RegularFileContent> read_open_regular_file(int fd, std::size_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return AppError::io_errno(errno);
  if (!S_ISREG(st.st_mode)) return AppError::io_message("not a regular file");

  RegularFileContent out;
  out.size = static_cast<std::int64_t>(st.st_size);
  out.mtime_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  out.mtime_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  out.permission_bits = static_cast<std::uint32_t>(st.st_mode & 07777);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  // A file of exactly max_bytes is still read. Above that, the caller gets the metadata without
  // any bytes.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    out.exceeds_limit = true;
    return out;
  }

  // Read to end of file rather than trusting st_size: the file may grow or shrink meanwhile.
  const std::size_t reserve = static_cast<std::size_t>(st.st_size);
  // The spare byte leaves room for the read that finds the end: a 5000-byte file gets 5001 bytes,
  // so after 5000 are read the next call can return 0 without the buffer doubling.
  out.bytes.resize(reserve < 4096 ? 4096 : reserve + 1);
  std::size_t used = 0;
  for (;;) {
    // A read with no room left would return 0 and be mistaken for the end of the file.
    if (used == out.bytes.size()) out.bytes.resize(out.bytes.size() * 2);
    const ssize_t n = ::read(fd, out.bytes.data() + used, out.bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    // Catches a file that grew past the limit after fstat; out.size keeps the earlier value.
    if (used > max_bytes) {
      out.bytes.clear();
      out.exceeds_limit = true;
      return out;
    }
  }
  // Cuts off the unused tail, so bytes holds just what was read.
  out.bytes.resize(used);
  return out;
}

namespace {

Result<RegularFileContent> open_and_read(int dir_fd, const char* path, int extra_flags, std::size_t max_bytes) {
  int fd;
  do {
    fd = ::openat(dir_fd, path, kOpenFlags | extra_flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return AppError::io_errno(errno);
  UniqueFd owner(fd);
  return read_open_regular_file(owner.get(), max_bytes);
}

}  // namespace

Result<std::string> sha256_of_regular_file_nofollow_at(int dir_fd, const char* name) {
  int fd;
  do {
    fd = ::openat(dir_fd, name, kOpenFlags | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return AppError::io_errno(errno);
  UniqueFd owner(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return AppError::io_errno(errno);
  if (!S_ISREG(st.st_mode)) return AppError::io_message("not a regular file");
  Sha256 digest;
  // One buffer of 1 MiB (1 << 20 bytes) is reused for each read.
  std::string chunk(std::size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AppError::io_errno(errno);
    if (n == 0) return digest.hex();
    // Only the first n bytes belong to this read; a short read leaves older data behind them.
    digest.update(std::string_view(chunk).substr(0, static_cast<std::size_t>(n)));
  }
}

Result<RegularFileContent> read_regular_file_nofollow(const std::string& path, std::size_t max_bytes) {
  return open_and_read(AT_FDCWD, path.c_str(), O_NOFOLLOW, max_bytes);
}

Result<RegularFileContent> read_regular_file_nofollow_at(int dir_fd, const char* name, std::size_t max_bytes) {
  return open_and_read(dir_fd, name, O_NOFOLLOW, max_bytes);
}

Result<RegularFileContent> read_regular_file(const std::string& path, std::size_t max_bytes) {
  return open_and_read(AT_FDCWD, path.c_str(), 0, max_bytes);
}

}  // namespace mirovan
