// Safe reads of one regular file: never blocks on a FIFO or device, optionally never follows a
// final symbolic link, and takes size and modification time from the open descriptor itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "shared/result.hpp"

namespace mirovan {

struct RegularFileContent {
  std::string bytes;               // empty when exceeds_limit
  std::int64_t size = 0;           // as reported by fstat
  std::int64_t mtime_seconds = 0;  // seconds since 1970-01-01 UTC
  std::uint32_t mtime_nanoseconds = 0;
  std::uint32_t permission_bits = 0;  // st_mode & 07777
  bool exceeds_limit = false;         // the file is larger than max_bytes; nothing was read
  // Which file was read, so that a later step can tell it from one put at its name since.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();

// Opens with O_NOFOLLOW | O_NONBLOCK. A final symbolic link fails with Io (ELOOP); anything but a
// regular file fails with Io "not a regular file".
Result<RegularFileContent> read_regular_file_nofollow(const std::string& path, std::size_t max_bytes = kNoSizeLimit);
// The same, for `name` inside the open folder `dir_fd`.
Result<RegularFileContent> read_regular_file_nofollow_at(int dir_fd, const char* name,
                                                         std::size_t max_bytes = kNoSizeLimit);
// Reads the open descriptor to its end, with the same checks and limit.
Result<RegularFileContent> read_open_regular_file(int fd, std::size_t max_bytes = kNoSizeLimit);
// The SHA-256 (lower-case hex) of `name` inside `dir_fd`, opened as read_regular_file_nofollow_at
// opens it and read a piece at a time: a file of any size costs no memory of its size.
Result<std::string> sha256_of_regular_file_nofollow_at(int dir_fd, const char* name);
// Like read_regular_file_nofollow, but a final symbolic link to a regular file is followed.
Result<RegularFileContent> read_regular_file(const std::string& path, std::size_t max_bytes = kNoSizeLimit);

}  // namespace mirovan
