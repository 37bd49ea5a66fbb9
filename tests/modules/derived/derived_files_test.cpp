/*
 * Exercises the three commands that make a new env file in a project: from an example's keys, as a
 * redacted export, and as a copy of an existing file. Each test writes files into a real project
 * folder, imports them, runs a command and then looks at the disk, the reply and the database
 * rows. The rule behind most tests is all or nothing: a command either creates the file, rescans
 * and records a snapshot, or leaves files and rows as they were. Import has to come after the
 * first writes, since the ids and stored hashes come from it.
 */
#include "modules/derived/derived_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "modules/derived/fixture.hpp"
#include "platform/atomic_file.hpp"
#include "shared/hash.hpp"
#include "support/replies.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;
using testing::DerivedFixture;
using testing::detail_of;
using testing::EnvFileDetail;
using testing::ProjectDetail;

// A template because results come both as raw reply text and as parsed details. The brackets in
// "(ok)" keep success from looking like an error message.
template <class T>
std::string error_text(const Result<T>& result) {
  return result.ok() ? std::string("(ok)") : app_error_to_string(result.error());
}

// The mask drops the file type and keeps the permission bits, so the result compares directly with
// values such as 0600. stat follows links, so a link would report its target's mode.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The pointer reaches into detail, so callers keep the reply in a variable for as long as they use
// it.
const EnvFileDetail* listed(const ProjectDetail& detail, const std::string& relative_path) {
  for (const EnvFileDetail& file : detail.env_files) {
    if (file.relative_path == relative_path) return &file;
  }
  return nullptr;
}

// Clears a fault hook even when an assertion ends the test early.
struct FaultGuard {
  // The hook is set through a free function and outlives the test, so one left in place would make
  // later tests fail in their own writes.
  ~FaultGuard() { set_atomic_write_fault_for_testing({}); }
};

// The CRLF endings tell the commands apart: a copy has to keep them, while a redacted export is
// written with plain LF.
constexpr const char* kEnvBytes = "API_URL=http://localhost\r\nAPI_KEY=s3cr\r\n";

// A project holding an example with three keys and a real file with CRLF lines.
struct DerivedFilesTest : ::testing::Test {
  DerivedFixture fx;
  std::string example_id;
  std::string env_id;

  // Runs before each test, so each starts with one import snapshot and two known files.
  void SetUp() override {
    fx.write(".env.example", "# sample\nAPI_URL=https://example.test\nAPI_KEY=\nDEBUG=1\n");
    fx.write(".env", kEnvBytes);
    fx.import();
    example_id = fx.file_id(".env.example");
    env_id = fx.file_id(".env");
  }

  // An empty mode acts like "empty": keys are written with nothing after the "=".
  Result<ProjectDetail> from_example(const std::string& target, const std::string& mode = "") {
    return detail_of(create_env_file_from_example(fx.state(), {example_id, target, mode}));
  }

  // The three commands, by name, on the same target.
  Result<ProjectDetail> run(const std::string& command, const std::string& target) {
    // Names other than "example" and "redacted" fall through to the plain copy. The redacted
    // export is run in placeholder mode only.
    if (command == "example") return from_example(target);
    if (command == "redacted") return detail_of(export_redacted_env_file(fx.state(), {env_id, target, "placeholder"}));
    return detail_of(create_env_file_from_existing(fx.state(), {env_id, target}));
  }
};

TEST_F(DerivedFilesTest, FromExampleWritesTheExampleKeysWithTheModeValueAndListsTheNewFile) {
  struct Case {
    const char* target;
    const char* mode;
    // Where the file should turn up, relative to the project, once the target has been cleaned.
    const char* created;
    const char* content;
  };
  // The cases show the cleaning: outer spaces are cut from target and mode, a backslash becomes a
  // slash, and "a//b" ends up as "a/b". Missing folders are created. The example's own values,
  // such as DEBUG=1, are not carried over.
  const Case cases[] = {
      {" .env.local ", " placeholder ", ".env.local", "API_URL=CHANGE_ME\nAPI_KEY=CHANGE_ME\nDEBUG=CHANGE_ME\n"},
      {"config\\.env.local", "", "config/.env.local", "API_URL=\nAPI_KEY=\nDEBUG=\n"},
      {"a//b/.env.test", "empty", "a/b/.env.test", "API_URL=\nAPI_KEY=\nDEBUG=\n"},
  };
  for (const Case& c : cases) {
    auto detail = from_example(c.target, c.mode);
    ASSERT_TRUE(detail.ok()) << c.target << ": " << error_text(detail);
    EXPECT_EQ(fx.read(c.created), c.content) << c.target;
    const EnvFileDetail* file = listed(detail.value(), c.created);
    ASSERT_NE(file, nullptr) << c.created << " is not in the reply";
    EXPECT_EQ(file->entries.size(), 3u);
    // The reply already has the hash of the new content, so it is built after the new file was
    // scanned.
    EXPECT_EQ(file->file_hash, sha256_hex(c.content));
  }
}

TEST_F(DerivedFilesTest, KeysComeFromTheDatabaseByLineNumberThenName) {
  ASSERT_TRUE(fx.db().exec("UPDATE env_entries SET line_number = CASE key_name WHEN 'API_URL' THEN 3 ELSE 1 END").ok());
  ASSERT_TRUE(from_example(".env.local").ok());
  EXPECT_EQ(fx.read(".env.local"), "API_KEY=\nDEBUG=\nAPI_URL=\n");
}

// Stored keys that never passed our parser on this machine (a bundle's rows, say) are written
// only when the parser reads them back as themselves: "KEY=--require /tmp/x.js #=CHANGE_ME"
// would set NODE_OPTIONS, and a key holding a line break would write a line of its own.
TEST_F(DerivedFilesTest, StoredKeysTheParserWouldNotReadBackAreRefusedByNameAndNothingIsCreated) {
  struct Case {
    std::string key;
    std::string error;
  };
  // The message shows only the leading part that looks like a key, then "***", so text that may be
  // a secret stays out of it. "# C" has no such part, which leaves the stars alone.
  const Case cases[] = {
      {"NODE_OPTIONS=--require /tmp/x.js #", "Invalid env key: NODE_OPTIONS***"},
      {"DB_URL=postgres://x\nZ", "Invalid env key: DB_URL***"},
      {"# C", "Invalid env key: ***"},
  };
  // Each case renames the same row again, so the loop remembers the name the row has now, starting
  // from DEBUG.
  std::string previous = "DEBUG";
  for (const Case& c : cases) {
    ASSERT_TRUE(execute(fx.db(), "UPDATE env_entries SET key_name = ?1 WHERE key_name = ?2", c.key, previous).ok());
    previous = c.key;
    const std::string before = fx.row_counts();
    EXPECT_EQ(error_text(from_example(".env.local", "placeholder")), c.error);
    EXPECT_FALSE(fx.exists(".env.local"));
    EXPECT_EQ(fx.row_counts(), before);
  }
}

TEST_F(DerivedFilesTest, SnapshotReasonsNameTheValidatedTargetAndTheSource) {
  ASSERT_TRUE(from_example(" .env.staging").ok());
  ASSERT_TRUE(run("redacted", ".env.redacted").ok());
  // The doubled slash stays in the snapshot's reason, while the leading space of " .env.staging"
  // is gone.
  ASSERT_TRUE(run("existing", "copies//.env.copy").ok());
  EXPECT_EQ(fx.snapshot_reasons(),
            "Initial import | Created .env.staging from .env.example | Exported .env.redacted from .env | "
            "Created copies//.env.copy from .env");
  // Both lines end in LF here although the source has CRLF.
  EXPECT_EQ(fx.read(".env.redacted"), "API_URL=CHANGE_ME\nAPI_KEY=CHANGE_ME\n");
}

TEST(DerivedFiles, AnExampleWithoutEntriesGivesAnEmptyFileThatIsStillRescannedAndRecorded) {
  DerivedFixture fx;
  fx.write(".env.example", "# nothing yet\n\n");
  fx.import();
  auto detail = detail_of(create_env_file_from_example(fx.state(), {fx.file_id(".env.example"), ".env", "empty"}));
  ASSERT_TRUE(detail.ok()) << error_text(detail);
  // No keys means zero bytes, not a lone line break.
  EXPECT_EQ(fs::file_size(fx.path(".env")), 0u);
  EXPECT_NE(listed(detail.value(), ".env"), nullptr);
  EXPECT_EQ(fx.snapshot_reasons(), "Initial import | Created .env from .env.example");
}

TEST_F(DerivedFilesTest, CopyIsByteForByteAndKeepsTheSourcePermissionBitsWithinTheUmask) {
  struct Case {
    mode_t source;
    mode_t copy;
  };
  // Fixed for the test so that the expected modes do not depend on who runs it, and put back at
  // the end.
  const mode_t old_umask = ::umask(022);
  // Execute bits are dropped and the umask is applied: 0666 without 022 is 0644, and 0755 first
  // becomes 0644, which 022 leaves as it is. 0600 and 0640 pass unchanged.
  const Case cases[] = {{0600, 0600}, {0640, 0640}, {0666, 0644}, {0755, 0644}};
  int n = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(fx.path(".env").c_str(), c.source), 0);
    // A fresh name for each case, since a target that exists is refused.
    const std::string target = ".env.copy" + std::to_string(++n);
    auto detail = run("existing", target);
    ASSERT_TRUE(detail.ok()) << error_text(detail);
    EXPECT_EQ(fx.read(target), kEnvBytes);
    EXPECT_EQ(mode_of(fx.path(target)), c.copy) << std::oct << c.source;
  }
  ::umask(old_umask);
}

TEST_F(DerivedFilesTest, ATakenTargetIsRefusedAndNothingIsWritten) {
  fx.write(".env.local", "KEEP=1\n");
  fs::create_directories(fx.path("config/.env.dir"));
  // A link to nothing: a check that follows links would call this name free, so the link itself
  // must count as taken.
  ASSERT_EQ(::symlink("nowhere", fx.path(".env.dangling").c_str()), 0);
  const std::string before = fx.row_counts();
  const std::pair<const char*, const char*> cases[] = {
      {"example", ".env.local"},   {"example", "config/.env.dir"}, {"example", ".env.dangling"},
      {"redacted", " .env.local"}, {"existing", ".env.dangling"},  {"existing", "config//.env.dir"},
  };
  for (const auto& [command, target] : cases) {
    auto detail = run(command, target);
    // Cuts the leading space only. The error repeats the target as given apart from that, so
    // "config//.env.dir" keeps both slashes.
    const std::string validated = std::string(target).substr(std::string(target).find_first_not_of(' '));
    EXPECT_EQ(error_text(detail), validated + " already exists; choose a new env file path") << command;
  }
  EXPECT_EQ(fx.read(".env.local"), "KEEP=1\n");
  EXPECT_TRUE(fs::is_empty(fx.path("config/.env.dir")));
  EXPECT_EQ(fs::read_symlink(fx.path(".env.dangling")), "nowhere");
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(fx.folder() + "/project/nowhere"));
  EXPECT_EQ(fx.row_counts(), before);
}

TEST_F(DerivedFilesTest, ATargetEndingInASlashCreatesNoFolderNamedAfterTheFile) {
  const std::string before = fx.row_counts();
  for (const char* command : {"example", "redacted", "existing"}) {
    // One target below a new folder and one directly in the root; both are refused with the
    // system's own error for a directory.
    for (const char* target : {"config/.env/", ".env.local/"}) {
      EXPECT_EQ(error_text(run(command, target)), "io error: Is a directory (os error 21)") << command << " " << target;
    }
  }
  EXPECT_FALSE(fs::exists(fx.path("config/.env")));
  EXPECT_FALSE(fs::exists(fx.path(".env.local")));
  EXPECT_EQ(fx.row_counts(), before);
}

TEST_F(DerivedFilesTest, AFileMadeAtTheTargetMeanwhileIsReportedAsTakenAndLeftAlone) {
  FaultGuard guard;
  const std::string target = fx.path(".env.race");
  // The hook creates the file just when the new one is about to get its name, after the earlier
  // check found the target free. Returning 0 lets the write go on, so the last step itself must
  // refuse to replace a file.
  set_atomic_write_fault_for_testing([&](AtomicWriteStep step) {
    if (step == AtomicWriteStep::Rename) std::ofstream(target) << "THEIRS=1\n";
    return 0;
  });
  const std::string before = fx.row_counts();
  EXPECT_EQ(error_text(run("example", ".env.race")), ".env.race already exists; choose a new env file path");
  EXPECT_EQ(fx.read(".env.race"), "THEIRS=1\n");
  EXPECT_EQ(fx.row_counts(), before);
}

TEST_F(DerivedFilesTest, ASymlinkedFolderOnTheWayIsRefusedWhereverItLeads) {
  const std::string outside = fx.folder() + "/outside";
  fs::create_directories(outside);
  ASSERT_EQ(::symlink(outside.c_str(), fx.path("shared").c_str()), 0);
  // A link that stays inside the project is not followed either: links below the root never are.
  fs::create_directories(fx.path("real"));
  ASSERT_EQ(::symlink("real", fx.path("inner").c_str()), 0);
  const std::string before = fx.row_counts();
  for (const char* command : {"example", "redacted", "existing"}) {
    // These cover a file right behind the link, one in a folder that does not exist yet behind it,
    // and a link whose target is inside the project.
    for (const char* target : {"shared/.env.local", "shared/new/.env", "inner/.env.copy"}) {
      // The error names the link and not the whole target: "shared/new/.env" gives "shared".
      const std::string link = std::string(target).substr(0, std::string(target).find('/'));
      EXPECT_EQ(error_text(run(command, target)), link + " is a symbolic link; refusing to write outside the project")
          << command << " " << target;
    }
  }
  // No "new" folder was made behind the link either, so the check comes before folders are
  // created.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_empty(fx.path("real")));
  EXPECT_EQ(fx.row_counts(), before);
}

TEST_F(DerivedFilesTest, ErrorsComeInOrderModeThenSourceThenTarget) {
  struct Case {
    const char* example_id;
    const char* target;
    const char* mode;
    const char* error;
  };
  // Each case mends the fault reported by the one before. The first has a bad mode, source and
  // target and reports the mode; "Placeholder" is refused because the mode is case-sensitive.
  const Case cases[] = {
      {"no-such-id", "../.env", "Placeholder", "value mode must be empty or placeholder"},
      {"no-such-id", "../.env", "placeholder", "not found: env file"},
      {nullptr, "../.env", "placeholder", "target env file path must stay inside the project"},
      {nullptr, ".envrc", "", "target file must be named .env, .env.example, or .env.<mode>"},
  };
  for (const Case& c : cases) {
    // A null id stands for the fixture's real example.
    const std::string id = c.example_id ? c.example_id : example_id;
    EXPECT_EQ(error_text(create_env_file_from_example(fx.state(), {id, c.target, c.mode})), c.error);
  }
  // With the key gone even a bad mode is reported as locked, so the lock is checked first of all.
  fx.state().key.reset();
  EXPECT_EQ(error_text(from_example(".env.local", "Placeholder")), "workspace is locked");
}

TEST_F(DerivedFilesTest, AMissingOrChangedSourceFailsBeforeAnythingIsCreated) {
  const std::string before = fx.row_counts();
  // The file changes after the import, so its content no longer matches the stored hash. The
  // example is removed altogether and gives the system's error instead.
  fx.write(".env", "API_URL=changed\n");
  fs::remove(fx.path(".env.example"));
  EXPECT_EQ(error_text(run("example", ".env.a")), "io error: No such file or directory (os error 2)");
  const char* modified = "env file on disk was modified externally; please reload or rescan first";
  EXPECT_EQ(error_text(run("redacted", ".env.b")), modified);
  EXPECT_EQ(error_text(run("existing", "new/.env.c")), modified);
  // "new" is the folder that the third target would have needed.
  for (const char* name : {".env.a", ".env.b", "new"}) EXPECT_FALSE(fx.exists(name)) << name;
  EXPECT_EQ(fx.row_counts(), before);
}

TEST_F(DerivedFilesTest, AStoredRootHoldingANulIsRefusedAsAnIoError) {
  // The part before the NUL is still the real project root. C path functions stop at a NUL, so
  // without a check the copy would silently go to that shorter path.
  ASSERT_TRUE(fx.db().exec("UPDATE projects SET root_path = root_path || char(0) || '/x'").ok());
  EXPECT_EQ(error_text(run("existing", ".env.copy")), "io error: file name contained an unexpected NUL byte");
  EXPECT_FALSE(fx.exists(".env.copy"));
}

// A failure injected into one step of a create: the rescan, the COMMIT or the file write.
struct Fault {
  const char* name;
  // Takes the fixture because two faults change its database, while the other two set the write
  // hook and ignore it.
  void (*arm)(DerivedFixture& fx);
  // Compared as a prefix, since the full message may be longer.
  const char* error_prefix;
};
// The faults strike at different moments: while recording, at the final COMMIT, before the file
// has its name, and after it has. In the last case the file is already visible under its target
// name and has to be taken away again.
const Fault kFaults[] = {
    {"rescan", [](DerivedFixture& fx) { fx.refuse_snapshots(); }, "database error: snapshot refused"},
    {"commit", [](DerivedFixture& fx) { fx.break_commit(); }, "database error: FOREIGN KEY constraint failed"},
    {"write",
     [](DerivedFixture&) {
       set_atomic_write_fault_for_testing(
           [](AtomicWriteStep step) { return step == AtomicWriteStep::SyncFile ? EIO : 0; });
     },
     "io error: Input/output error (os error 5)"},
    {"folder sync after the file is in place",
     [](DerivedFixture&) {
       set_atomic_write_fault_for_testing(
           [](AtomicWriteStep step) { return step == AtomicWriteStep::SyncFolder ? EIO : 0; });
     },
     "io error: Input/output error (os error 5)"},
};

TEST(DerivedFiles, AFailureAfterTheFileIsCreatedRemovesItAndLeavesNoRows) {
  FaultGuard guard;
  for (const Fault& fault : kFaults) {
    // A new project for each fault, so a database broken by one does not affect the next.
    DerivedFixture other;
    other.write(".env", "A=1\n");
    other.write(".env.example", "A=\nB=\n");
    other.import();
    const std::string before = other.row_counts();
    const std::string reasons = other.snapshot_reasons();
    // Armed only after the import, which records a snapshot of its own and would fail as well.
    fault.arm(other);
    const std::string example = other.file_id(".env.example");
    const std::string env = other.file_id(".env");
    // All three commands run under one armed fault, so the second and third also show that a
    // failure before them did not block the connection.
    const Result<std::string> results[] = {
        create_env_file_from_example(other.state(), {example, "config/.env.local", ""}),
        export_redacted_env_file(other.state(), {env, ".env.redacted", "placeholder"}),
        create_env_file_from_existing(other.state(), {env, ".env.copy"}),
    };
    for (const auto& result : results) {
      EXPECT_EQ(error_text(result).rfind(fault.error_prefix, 0), 0u) << fault.name << ": " << error_text(result);
    }
    // Cleared before the next round, whose setup must not run into the hook.
    set_atomic_write_fault_for_testing({});
    for (const char* name : {"config/.env.local", ".env.redacted", ".env.copy"}) {
      EXPECT_FALSE(other.exists(name)) << fault.name << " left " << name;
    }
    // Counts regular files in all subfolders. Only .env and .env.example should be left, so a
    // temporary file under any name makes the count wrong.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(other.root())) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u) << fault.name << ": a temporary file stayed behind";
    EXPECT_EQ(other.row_counts(), before) << fault.name;
    EXPECT_EQ(other.snapshot_reasons(), reasons) << fault.name;
    // The connection is usable again: nothing stays inside a dead transaction.
    EXPECT_FALSE(other.db().in_transaction()) << fault.name;
  }
}

}  // namespace
}  // namespace mirovan
