/*
 * Opens env files below a project root through ProjectFile and checks what open, read, write and
 * the clean-up calls leave on a real disk. The fixture builds a fresh tree for each test: a folder
 * `real`, a link `in` to it, and a link `out` to a folder beside the project. Opening decides
 * whether the path is acceptable and may create missing folders; reading and writing then work on
 * the opened file. Refusals are compared as whole error texts, so a change of wording fails here
 * too.
 */
#include "platform/project_tree.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;

// Success gets a text of its own, so comparing with an expected error also fails readably when the
// call succeeds.
template <class T>
std::string error_text(const Result<T>& result) {
  return result.ok() ? std::string("(ok)") : app_error_to_string(result.error());
}
std::string error_text(const Status& status) { return status.ok() ? "(ok)" : app_error_to_string(status.error()); }

// The hook is set through a free function and would outlast the test; the destructor clears it
// even when an ASSERT returns early.
struct FaultGuard {
  explicit FaultGuard(AtomicWriteFault fault) { set_atomic_write_fault_for_testing(std::move(fault)); }
  ~FaultGuard() { set_atomic_write_fault_for_testing(nullptr); }
};

// A project root with a real folder, a link out of it and a link to a folder inside it.
struct ProjectTreeTest : ::testing::Test {
  // Must stay the first member: members are initialised in this order, and both paths below are
  // built from it.
  testing::TempDir dir;
  std::string root = dir.str() + "/project";
  std::string outside = dir.str() + "/elsewhere";

  void SetUp() override {
    fs::create_directories(root + "/real/deeper");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root + "/out");
    fs::create_directory_symlink(root + "/real", root + "/in");
  }
};

TEST_F(ProjectTreeTest, ALinkAnywhereOnTheWayIsRefusedAndNothingIsWrittenAnywhere) {
  // The second value is the link the error must name. A nullptr expects the stay-inside message
  // instead: "real/../out" is refused for its "..", before the link `out` is reported.
  const std::pair<const char*, const char*> cases[] = {
      {"out/.env", "out"},
      {"out/new/deeper/.env", "out"},
      {"in/deeper/.env", "in"},  // even a link that stays inside is never followed
      {"real/../out/.env", nullptr},
  };
  // Create is tried too, because making "new/deeper" behind `out` would already change something
  // outside the project.
  for (MissingFolders missing : {MissingFolders::Absent, MissingFolders::Create}) {
    for (const auto& [relative, link] : cases) {
      auto file = ProjectFile::open(root, relative, missing);
      const std::string expected =
          link ? std::string(link) + " is a symbolic link; refusing to write outside the project"
               : "target env file path must stay inside the project";
      EXPECT_EQ(error_text(file), expected) << relative;
    }
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_empty(root + "/real/deeper"));
}

TEST_F(ProjectTreeTest, AFileThatIsALinkIsNeverReadButIsReplacedByAWrite) {
  const std::string secret = outside + "/.env";
  // Created empty, so that a size of 0 at the end shows the write did not go through the link.
  dir.write("elsewhere/.env", "");
  fs::create_symlink(secret, root + "/real/.env");
  auto file = ProjectFile::open(root, "real/.env").value();
  EXPECT_EQ(error_text(file.read()), "real/.env is a symbolic link; refusing to write outside the project");
  // The link occupies the name, so it counts as taken even though reading it is refused.
  EXPECT_TRUE(file.taken().value());
  ASSERT_TRUE(file.write("A=1\n").ok());
  EXPECT_FALSE(fs::is_symlink(root + "/real/.env"));
  EXPECT_EQ(fs::file_size(secret), 0u);
  EXPECT_EQ(file.read().value()->bytes, "A=1\n");
}

TEST_F(ProjectTreeTest, MissingFoldersLeaveTheFileUnreachableOrAreCreatedAndRemovedAgain) {
  auto absent = ProjectFile::open(root, "new/inner/.env");
  ASSERT_TRUE(absent.ok()) << error_text(absent);
  EXPECT_FALSE(absent->reachable());
  EXPECT_FALSE(absent->read().value().has_value());
  EXPECT_FALSE(absent->taken().value());
  // Without Create the open still succeeds; the missing parent folder only becomes an error at the
  // write.
  EXPECT_EQ(error_text(absent->write("A=1\n")), "io error: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(root + "/new"));

  auto created = ProjectFile::open(root, "real/new/inner/.env", MissingFolders::Create);
  ASSERT_TRUE(created.ok()) << error_text(created);
  ASSERT_TRUE(created->write("A=1\n").ok());
  EXPECT_EQ(dir.read("project/real/new/inner/.env"), "A=1\n");
  // The file goes first, since a folder that still holds something is not removed.
  created->remove();
  created->remove_created_folders();
  EXPECT_FALSE(fs::exists(root + "/real/new"));
  EXPECT_TRUE(fs::is_directory(root + "/real"));  // it was there before
}

TEST_F(ProjectTreeTest, AnOpenThatFailsPartWayLeavesNoFolderItMade) {
  // Longer than the 255 bytes Linux file systems commonly allow for one name, so creating the
  // second folder fails after "new" has had its turn.
  const std::string too_long(300, 'x');
  auto file = ProjectFile::open(root, "new/" + too_long + "/.env", MissingFolders::Create);
  EXPECT_EQ(error_text(file), "io error: File name too long (os error 36)");
  EXPECT_FALSE(fs::exists(root + "/new"));
}

TEST_F(ProjectTreeTest, OnlyTheFoldersThisOpenMadeAndStillEmptyAreRemoved) {
  auto created = ProjectFile::open(root, "a/b/.env", MissingFolders::Create).value();
  // Someone else puts a file into "a" meanwhile: "b" goes, "a" stays with it.
  dir.write("project/a/theirs", "x");
  created.remove_created_folders();
  EXPECT_FALSE(fs::exists(root + "/a/b"));
  EXPECT_EQ(dir.read("project/a/theirs"), "x");

  // A folder swapped in under the same name is not the one made.
  auto again = ProjectFile::open(root, "c/.env", MissingFolders::Create).value();
  // The new "c" is empty and has the right name, so neither of these may be enough for removal.
  fs::remove(root + "/c");
  fs::create_directory(root + "/c");
  again.remove_created_folders();
  EXPECT_TRUE(fs::is_directory(root + "/c"));
}

TEST_F(ProjectTreeTest, ARootReachedThroughALinkIsFollowedAndAMissingRootIsUnreachable) {
  // Links are refused below the root, but the root path itself may lead through one.
  fs::create_directory_symlink(root, dir.str() + "/alias");
  auto file = ProjectFile::open(dir.str() + "/alias", "real/.env", MissingFolders::Create);
  ASSERT_TRUE(file.ok()) << error_text(file);
  ASSERT_TRUE(file->write("A=1\n").ok());
  EXPECT_EQ(dir.read("project/real/.env"), "A=1\n");

  EXPECT_FALSE(ProjectFile::open(dir.str() + "/gone", ".env").value().reachable());
  EXPECT_EQ(error_text(ProjectFile::open(dir.str() + "/gone", ".env", MissingFolders::Create)),
            "io error: No such file or directory (os error 2)");
  // The explicit length 6 keeps the NUL and the "x" behind it; a plain literal would end at
  // "/tmp".
  EXPECT_EQ(ProjectFile::open(std::string("/tmp\0x", 6), ".env").error().kind, ErrorKind::Io);
  EXPECT_EQ(error_text(ProjectFile::open(root, "real/.env/")), "io error: Is a directory (os error 21)");
}

// While the bytes go in, the temporary file is this user's alone, even when the file it
// replaces (and so the file it becomes) is readable by everyone.
TEST_F(ProjectTreeTest, TheTemporaryFileIsPrivateUntilItTakesTheFilesBitsJustBeforeTheRename) {
  dir.write("project/real/.env", "OLD=1\n");
  ASSERT_EQ(::chmod((root + "/real/.env").c_str(), 0644), 0);
  auto file = ProjectFile::open(root, "real/.env").value();
  // With no mask, the bits seen are those the writer asked for. Under a mask of 077, a file
  // created with 0666 would also show as 0600 and hide the mistake.
  const mode_t old_mask = ::umask(0);
  std::vector<std::string> seen;
  // Declared after `seen`, so the hook that refers to it is cleared before `seen` is destroyed.
  FaultGuard guard([&](AtomicWriteStep step) {
    if (step == AtomicWriteStep::Write || step == AtomicWriteStep::SyncFile) {
      for (const auto& item : fs::directory_iterator(root + "/real")) {
        if (!item.path().filename().string().starts_with(".mirovan-write-")) continue;
        struct stat info {};
        ::stat(item.path().c_str(), &info);
        // The mask drops the file type and keeps the permission bits; 0600 is stored as the
        // decimal text "384".
        seen.push_back(std::to_string(info.st_mode & 07777));
      }
    }
    // Zero lets the step go on, as the hook is here to look and not to fail the write.
    return 0;
  });
  Status written = file.write("NEW=2\n");
  ::umask(old_mask);
  ASSERT_TRUE(written.ok()) << error_text(written);
  // One entry for the Write step and one for SyncFile, which also shows that a single temporary
  // file existed at each.
  EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(0600), std::to_string(0600)}));
  struct stat info {};
  ASSERT_EQ(::stat((root + "/real/.env").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace mirovan
