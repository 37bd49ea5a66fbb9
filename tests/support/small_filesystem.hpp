// What only a full disk shows, on a real one: the test runs again in a private mount namespace
// (unshare -rm, no root needed where user namespaces are allowed) whose temporary folder is a
// small tmpfs, so that the project and the data folder a test makes there share its few bytes.
//
//   TEST(Suite, Name) {
//     testing::SmallFilesystem small("8m");
//     if (small.unavailable) GTEST_SKIP() << *small.unavailable;
//     if (!small.inside()) return;  // the run inside reported its outcome
//     ... TMPDIR (and so every TempDir) is now on the tmpfs at small.path() ...
//   }
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace mirovan::testing {

class SmallFilesystem {
 public:
  // `size`: the tmpfs's size= option.
  explicit SmallFilesystem(const std::string& size);
  bool inside() const { return inside_; }
  const std::string& path() const { return path_; }
  // Why the test cannot run here: no namespace or no tmpfs mount allowed.
  std::optional<std::string> unavailable;

 private:
  bool inside_ = false;
  std::string path_;
  std::optional<TempDir> mount_point_;
};

// Fills the filesystem that holds `folder` with one file, then frees what the test asks for; the
// file is removed when the filler is.
class DiskFiller {
 public:
  explicit DiskFiller(const std::string& folder);
  ~DiskFiller();
  DiskFiller(const DiskFiller&) = delete;
  DiskFiller& operator=(const DiskFiller&) = delete;
  // Leaves about `bytes` free (none when 0).
  void leave_free(std::size_t bytes);

 private:
  std::string path_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace mirovan::testing
