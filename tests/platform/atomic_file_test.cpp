/*
 * Exercises write_file_atomically on real files in a temporary folder: what ends up in the target,
 * which mode, owner and group it has, and what else is left beside it. Failures are provoked
 * through a hook that the writer consults at its steps, installed by FaultGuard. A test that
 * installs one must keep the guard alive during the write. Counting the folder's entries
 * afterwards shows whether a temporary file stayed behind.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;

// Hidden names count too, since directory_iterator leaves out just "." and "..". A count of 1
// after a write therefore means the target is alone.
std::size_t file_count(const testing::TempDir& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  return info.st_mode & 07777;
}

// The hook gets the step and returns 0 to let it go on, or an errno value with which it fails. It
// is stored outside the test, so the destructor clears it; otherwise the fault would carry over
// into later tests, and captured references would dangle.
struct FaultGuard {
  explicit FaultGuard(AtomicWriteFault fault) { set_atomic_write_fault_for_testing(std::move(fault)); }
  ~FaultGuard() { set_atomic_write_fault_for_testing(nullptr); }
};

TEST(AtomicFile, ReplacesContentAndKeepsThePermissionBits) {
  testing::TempDir dir;
  fs::path target = dir.write(".env", "OLD=1\n");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

  // The carriage return and the missing final newline show that the bytes are written as given.
  ASSERT_TRUE(write_file_atomically(target.string(), "NEW=2\r\nX=").ok());

  EXPECT_EQ(dir.read(".env"), "NEW=2\r\nX=");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(file_count(dir), 1u);
}

// A file shared through its group (0640, group "deploy") must keep that group: under the
// writer's own group the same bits would let another set of users read the secrets. When the
// group cannot be kept, the group bits go rather than apply to the wrong group.
TEST(AtomicFile, AReplacedFileKeepsItsOwnerAndGroupOrLosesItsGroupBits) {
  for (bool chown_fails : {false, true}) {
    testing::TempDir dir;
    fs::path target = dir.write(".env", "OLD=1\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // The ids differ from those the writer would normally give a new file, so finding them
    // afterwards proves they were carried over. Giving a file away needs privileges, hence the
    // skip.
    if (::chown(target.c_str(), 4243, 4242) != 0) GTEST_SKIP() << "needs the right to give files away";
    FaultGuard guard(
        [chown_fails](AtomicWriteStep step) { return chown_fails && step == AtomicWriteStep::Chown ? EPERM : 0; });

    ASSERT_TRUE(write_file_atomically(target.string(), "NEW=2\n").ok()) << chown_fails;

    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(dir.read(".env"), "NEW=2\n");
    if (chown_fails) {
      EXPECT_EQ(info.st_gid, ::getegid());
      // 0640 loses the group's read bit and becomes 0600. The write itself still succeeds.
      EXPECT_EQ(info.st_mode & 07777, 0600u);
    } else {
      EXPECT_EQ(info.st_uid, 4243u);
      EXPECT_EQ(info.st_gid, 4242u);
      EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    EXPECT_EQ(file_count(dir), 1u);
  }
}

TEST(AtomicFile, CreatesAMissingFileUnderTheUmaskAndWritesZeroBytes) {
  testing::TempDir dir;
  // The mask belongs to the whole process, so it is put back before the first assertion can leave
  // the test. With 022 a new file gets 0666 & ~022 = 0644.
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

  // CreateNew reports an existing target as EEXIST, 17 on Linux, where the default mode would
  // replace it. The count of 1 below shows that the refusal leaves no temporary file either.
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
  // Chown is not in the list because its failure does not fail the write, as the ownership test
  // shows.
  for (AtomicWriteStep failing : {AtomicWriteStep::CreateTemp, AtomicWriteStep::Write, AtomicWriteStep::SyncFile,
                                  AtomicWriteStep::Close, AtomicWriteStep::Rename}) {
    testing::TempDir dir;
    dir.write(".env", "A=1\n");
    // Each pass fails one step with ENOSPC, which is the 28 in the message. The steps before it
    // run for real, so the later ones, such as Rename, leave a finished temporary file to clean
    // up.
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
  // At the Rename step the temporary file still has its own name, so the folder can be listed to
  // catch it. Returning EIO then ends the write before that name disappears.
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
  // An empty name would mean that the hook found no temporary file, and the search below would
  // pass without having tested anything.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.find(".env"), std::string::npos) << seen;
}

void age(const fs::path& path, int seconds) {
  // The access time is left alone and the modification time is moved back by the given seconds.
  struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A write under way holds a lock on its leftovers (the temporary file, the former file's second
// name); a killed process's locks go with it, so the next write in the folder removes its
// leftovers at once, whatever their age, and leaves those of a write still under way.
TEST(AtomicFile, ALaterWriteRemovesTheLeftoversOfWritesWhoseProcessIsGone) {
  testing::TempDir dir;
  const std::string old_temp = ".mirovan-write-0c6f3d2a-1b2c-4d5e-8f90-123456789abc.tmp";
  const std::string killed_temp = ".mirovan-write-1c6f3d2a-1b2c-4d5e-8f90-123456789abc.tmp";
  const std::string killed_keep = ".mirovan-keep-2c6f3d2a-1b2c-4d5e-8f90-123456789abc.tmp";
  const std::string live_temp = ".mirovan-write-9a8b7c6d-5e4f-4a3b-9c2d-1e0f00000000.tmp";
  const std::string live_keep = ".mirovan-keep-9a8b7c6d-5e4f-4a3b-9c2d-1e0f00000001.tmp";
  const std::string old_folder = ".mirovan-write-11111111-2222-4333-8444-555555555555.tmp";
  // Near misses of the pattern: no UUID, upper-case digits, no leading dot, nothing after the
  // prefix, and an unrelated name. They are aged by an hour so that being recent cannot be what
  // spares them.
  const std::vector<std::string> look_alikes = {
      ".mirovan-write-notauuid.tmp", ".mirovan-write-0C6F3D2A-1B2C-4D5E-8F90-123456789ABC.tmp",
      "mirovan-write-0c6f3d2a-1b2c-4d5e-8f90-123456789abc.tmp", ".mirovan-keep-.tmp", "notes.tmp"};
  dir.write(old_temp, "SECRET=leaked\n");
  age(dir.path() / old_temp, 2 * 60);
  dir.write(killed_temp, "SECRET=new\n");
  dir.write(killed_keep, "SECRET=old\n");
  dir.write(live_temp, "SECRET=in-flight\n");
  dir.write(live_keep, "SECRET=kept\n");
  // Another process's writes under way, as their locks show them.
  UniqueFd temp_lock(::open((dir.path() / live_temp).c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd keep_lock(::open((dir.path() / live_keep).c_str(), O_RDONLY | O_CLOEXEC));
  // A flock lock belongs to the open file description, so one taken here conflicts with a separate
  // open in the same process as it would with another process. Shared and exclusive locks both
  // refuse an exclusive request. The descriptors stay open until the test ends, past the write
  // below.
  ASSERT_EQ(::flock(temp_lock.get(), LOCK_EX), 0);
  ASSERT_EQ(::flock(keep_lock.get(), LOCK_SH), 0);
  // A folder is left alone even when its name fits the pattern and it is old.
  fs::create_directory(dir.path() / old_folder);
  age(dir.path() / old_folder, 3600);
  for (const std::string& name : look_alikes) {
    dir.write(name, "x");
    age(dir.path() / name, 3600);
  }

  // Writing an unrelated target is what sets off the cleanup; the leftovers need not come from
  // writes of .env.
  ASSERT_TRUE(write_file_atomically(dir.str() + "/.env", "A=1\n").ok());

  for (const std::string& gone : {old_temp, killed_temp, killed_keep})
    EXPECT_FALSE(fs::exists(dir.path() / gone)) << gone;
  EXPECT_TRUE(fs::exists(dir.path() / live_temp));
  EXPECT_TRUE(fs::exists(dir.path() / live_keep));
  EXPECT_TRUE(fs::is_directory(dir.path() / old_folder));
  for (const std::string& name : look_alikes) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
}

TEST(AtomicFile, AMissingFolderIsAnIoError) {
  testing::TempDir dir;
  Status status = write_file_atomically(dir.str() + "/missing/.env", "A=1\n");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace mirovan
