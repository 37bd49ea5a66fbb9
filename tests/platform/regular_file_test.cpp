/*
 * Checks the readers that return a file's bytes, size and modification time in one result, on real
 * files in a temporary folder. The variants differ in whether they follow a link and whether the
 * name is looked up from a path or inside an open folder. Anything but a regular file is an error,
 * whereas a file above the size limit is a successful result with a flag.
 */
#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using testing::TempDir;

TEST(RegularFile, ReadsBytesAndTakesMtimeFromTheFile) {
  TempDir dir;
  // The length 6 keeps the NUL in the middle, so a reader that stops at it would be caught.
  const auto path = dir.write("a.txt", std::string("x=1\n\0y", 6)).string();
  // The first entry is the access time and the second the modification time, in seconds and
  // nanoseconds.
  timespec times[2] = {{1700000000, 123000000}, {1700000000, 123000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  auto read = read_regular_file_nofollow(path);
  ASSERT_TRUE(read.ok()) << app_error_to_string(read.error());
  EXPECT_EQ(read->bytes, std::string("x=1\n\0y", 6));
  EXPECT_EQ(read->size, 6);
  EXPECT_EQ(read->mtime_seconds, 1700000000);
  EXPECT_EQ(read->mtime_nanoseconds, 123000000u);
  EXPECT_FALSE(read->exceeds_limit);
}

TEST(RegularFile, EmptyFileReadsAsNoBytes) {
  TempDir dir;
  auto read = read_regular_file_nofollow(dir.write("empty", "").string());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->bytes, "");
}

TEST(RegularFile, ALinkIsRefusedUnlessFollowingIsAsked) {
  TempDir dir;
  dir.write("target", "secret");
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link");
  const std::string link = (dir.path() / "link").string();

  auto refused = read_regular_file_nofollow(link);
  ASSERT_FALSE(refused.ok());
  // ELOOP is what Linux gives when O_NOFOLLOW meets a link as the last part of the path.
  EXPECT_EQ(app_error_to_string(refused.error()), "io error: Too many levels of symbolic links (os error 40)");

  auto followed = read_regular_file(link);
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed->bytes, "secret");
}

// A plain open of a FIFO for reading waits for a writer, and none ever comes here, so a blocking
// reader would hang the test.
TEST(RegularFile, AFifoIsRefusedWithoutBlocking) {
  TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (auto* reader : {&read_regular_file_nofollow, &read_regular_file}) {
    // The limit is spelled out because default arguments do not apply through a function pointer.
    auto read = (*reader)(fifo, kNoSizeLimit);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(app_error_to_string(read.error()), "io error: not a regular file");
  }
}

TEST(RegularFile, AFolderIsRefused) {
  TempDir dir;
  auto read = read_regular_file(dir.str());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(app_error_to_string(read.error()), "io error: not a regular file");
}

TEST(RegularFile, MissingFileGivesTheSystemError) {
  TempDir dir;
  auto read = read_regular_file_nofollow((dir.path() / "none").string());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(app_error_to_string(read.error()), "io error: No such file or directory (os error 2)");
}

TEST(RegularFile, SizeLimitIsInclusive) {
  TempDir dir;
  const auto path = dir.write("f", "12345").string();
  auto at_limit = read_regular_file(path, 5);
  ASSERT_TRUE(at_limit.ok());
  EXPECT_FALSE(at_limit->exceeds_limit);
  EXPECT_EQ(at_limit->bytes, "12345");

  // One byte over: the call still succeeds and reports the real size 5, but hands over no bytes.
  auto over = read_regular_file(path, 4);
  ASSERT_TRUE(over.ok());
  EXPECT_TRUE(over->exceeds_limit);
  EXPECT_EQ(over->bytes, "");
  EXPECT_EQ(over->size, 5);
}

TEST(RegularFile, ReadsANameInsideAnOpenFolder) {
  TempDir dir;
  dir.write("sub/.env", "A=1\n");
  UniqueFd folder(::open((dir.path() / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  // The name is relative to the folder's descriptor, not to the working directory.
  auto read = read_regular_file_nofollow_at(folder.get(), ".env");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->bytes, "A=1\n");
}

}  // namespace
}  // namespace mirovan
