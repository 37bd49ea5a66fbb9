#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;

std::size_t file_count(const testing::TempDir& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

struct FaultGuard {
  explicit FaultGuard(AtomicWriteFault fault) { set_atomic_write_fault_for_testing(std::move(fault)); }
  ~FaultGuard() { set_atomic_write_fault_for_testing(nullptr); }
};

TEST(AtomicFile, ReplacesContentAndKeepsThePermissionBits) {
  testing::TempDir dir;
  fs::path target = dir.write(".env", "OLD=1\n");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

  ASSERT_TRUE(write_file_atomically(target.string(), "NEW=2\r\nX=").ok());

  EXPECT_EQ(dir.read(".env"), "NEW=2\r\nX=");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(file_count(dir), 1u);
}

TEST(AtomicFile, CreatesAMissingFileUnderTheUmaskAndWritesZeroBytes) {
  testing::TempDir dir;
  const mode_t old_mask = ::umask(022);
  Status status = write_file_atomically(dir.str() + "/.env.local", "");
  ::umask(old_mask);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(fs::file_size(dir.path() / ".env.local"), 0u);
  EXPECT_EQ(mode_of(dir.path() / ".env.local"), 0644u);
}

TEST(AtomicFile, ExclusiveCreateRefusesAnExistingFileAndLeavesItAlone) {
  testing::TempDir dir;
  dir.write(".env", "KEEP=1\n");

  Status refused = write_file_atomically(dir.str() + "/.env", "X=1\n", {AtomicWriteMode::CreateNew, 0600});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(app_error_to_string(refused.error()), "io error: File exists (os error 17)");
  EXPECT_EQ(dir.read(".env"), "KEEP=1\n");
  EXPECT_EQ(file_count(dir), 1u);

  ASSERT_TRUE(write_file_atomically(dir.str() + "/.env.new", "X=1\n", {AtomicWriteMode::CreateNew, 0600}).ok());
  EXPECT_EQ(dir.read(".env.new"), "X=1\n");
  EXPECT_EQ(mode_of(dir.path() / ".env.new"), 0600u);
  EXPECT_EQ(file_count(dir), 2u);
}

TEST(AtomicFile, AFailureAtAnyStepBeforeTheRenameKeepsTheOriginalAndLeavesNoTemporaryFile) {
  for (AtomicWriteStep failing : {AtomicWriteStep::CreateTemp, AtomicWriteStep::Write, AtomicWriteStep::SyncFile,
                                  AtomicWriteStep::Close, AtomicWriteStep::Rename}) {
    testing::TempDir dir;
    dir.write(".env", "A=1\n");
    FaultGuard guard([failing](AtomicWriteStep step) { return step == failing ? ENOSPC : 0; });

    Status status = write_file_atomically(dir.str() + "/.env", "A=2\n");
    ASSERT_FALSE(status.ok()) << static_cast<int>(failing);
    EXPECT_EQ(app_error_to_string(status.error()), "io error: No space left on device (os error 28)");
    EXPECT_EQ(dir.read(".env"), "A=1\n");
    EXPECT_EQ(file_count(dir), 1u) << static_cast<int>(failing);
  }
}

TEST(AtomicFile, TheTemporaryFileNameNeverLooksLikeAnEnvFile) {
  testing::TempDir dir;
  dir.write(".env", "A=1\n");
  std::string seen;
  FaultGuard guard([&](AtomicWriteStep step) {
    if (step == AtomicWriteStep::Rename) {
      for (const auto& item : fs::directory_iterator(dir.path())) {
        if (item.path().filename() != ".env") seen = item.path().filename().string();
      }
      return EIO;
    }
    return 0;
  });
  ASSERT_FALSE(write_file_atomically(dir.str() + "/.env", "A=2\n").ok());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.find(".env"), std::string::npos) << seen;
}

TEST(AtomicFile, AMissingFolderIsAnIoError) {
  testing::TempDir dir;
  Status status = write_file_atomically(dir.str() + "/missing/.env", "A=1\n");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace mirovan
