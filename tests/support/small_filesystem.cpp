/*
 * Runs the current test a second time in a child process whose temporary folder is a small tmpfs,
 * and fills such a filesystem on demand. The SmallFilesystem constructor goes one of three ways:
 * in the child it records the mount path, while the parent either notes why no mount can be made
 * or waits for the child and turns its outcome into an expectation. An environment variable tells
 * the child from the parent.
 */
#include "support/small_filesystem.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/process.hpp"

namespace mirovan::testing {

namespace {

constexpr const char* kInsideVariable = "MIROVAN_SMALL_FS";

}  // namespace

SmallFilesystem::SmallFilesystem(const std::string& size) {
  // Checked before anything else: without this return the child would start a child of its own,
  // and so on.
  if (const char* inside = std::getenv(kInsideVariable)) {
    inside_ = true;
    path_ = inside;
    return;
  }
  mount_point_.emplace();
  path_ = mount_point_->str();
  // A trial mount, so that a machine without namespaces gives a reason to skip rather than a
  // failed test. The argument after the `sh -c` script becomes `$0`, here the mount point.
  const CapturedRun probe =
      run_captured({"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"", path_}, {}, "/", "",
                   std::chrono::seconds(60));
  if (!probe.exited || probe.exit_code != 0) {
    unavailable = "no private mount namespace with a tmpfs can be made here (unshare -rm): " + probe.standard_error;
    return;
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const CapturedRun run =
      run_captured({"unshare", "-rm", "sh", "-c",
                    "mount -t tmpfs -o size=\"$1\",mode=0700 tmpfs \"$0\" && exec \"$2\" --gtest_filter=\"$3\"", path_,
                    size, self, name},
                   {{kInsideVariable, path_}, {"TMPDIR", path_}}, "/", "", std::chrono::minutes(10));
  // Exit code 0 is not enough: a filter that matches no test, or a test that skips itself, also
  // exits with 0 but reports 0 tests passed.
  const bool passed =
      run.exited && run.exit_code == 0 && run.standard_output.find("[  PASSED  ] 1 test") != std::string::npos;
  EXPECT_TRUE(passed) << "the run on a small filesystem:\n" << run.standard_output << run.standard_error;
}

DiskFiller::DiskFiller(const std::string& folder) : path_(folder + "/filler") {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    ADD_FAILURE() << "cannot make " << path_;
    return;
  }
  const std::vector<char> block(64 * 1024, 'f');
  // The chunks shrink from 65536 to 4096, 256, 16 and 1 byte, each size written until it fails, so
  // the last gaps are filled too.
  for (std::size_t chunk = block.size(); chunk > 0; chunk /= 16) {
    while (true) {
      const ssize_t n = ::write(fd_, block.data(), chunk);
      if (n <= 0) break;
      size_ += static_cast<std::size_t>(n);
    }
  }
}

DiskFiller::~DiskFiller() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
}

void DiskFiller::leave_free(std::size_t bytes) {
  // With 1000 bytes written, asking for 300 keeps 700; asking for 1000 or more empties the file.
  const std::size_t keep = bytes < size_ ? size_ - bytes : 0;
  EXPECT_EQ(::ftruncate(fd_, static_cast<off_t>(keep)), 0);
  size_ = keep;
}

}  // namespace mirovan::testing
