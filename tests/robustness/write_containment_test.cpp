// An attacker who can write into a project folder swaps a folder on the way to an env file (or
// the file itself) for a link to a folder outside, before a command or while it runs; a user
// kills the program in the middle of a save. No byte of a project file may land outside the
// project, no failure may leave the database or the disk half-changed, and no plaintext copy
// may stay behind readable by others or for long.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modules/derived/derived_files.hpp"
#include "modules/derived/fixture.hpp"
#include "modules/derived/missing_keys.hpp"
#include "modules/projects/commands.hpp"
#include "modules/variables/commands.hpp"
#include "platform/atomic_file.hpp"
#include "support/failing_wal.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;
using testing::DerivedFixture;

// Every entry below `folder` (links as links, never followed) with a regular file's content.
using Tree = std::map<std::string, std::string>;

Tree read_tree(const fs::path& folder) {
  Tree tree;
  if (!fs::exists(fs::symlink_status(folder))) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      tree[relative] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } else {
      tree[relative] = "(folder)";
    }
  }
  return tree;
}

std::vector<std::string> leftovers_below(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".mirovan-write-") || name.starts_with(".mirovan-keep-"))
      found.push_back(entry.path().string());
  }
  return found;
}

// Open descriptors of this process: a command that leaks one per call would show here.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

template <class T>
std::string outcome(const Result<T>& result) {
  return result.ok() ? std::string("ok") : app_error_to_string(result.error());
}

std::string entry_id(DerivedFixture& fx, const std::string& file_id, const std::string& key_name) {
  auto stmt = fx.db().prepare("SELECT id FROM env_entries WHERE env_file_id = ?1 AND key_name = ?2").value();
  EXPECT_TRUE(stmt.bind(file_id, key_name).ok());
  EXPECT_TRUE(stmt.step().value()) << key_name;
  return stmt.text(0).value();
}

constexpr const char* kEdited = "apps/web/.env";
constexpr const char* kCreated = "apps/web/.env.new";

// The ids a command needs, taken after the import.
struct Ids {
  std::string edited;   // apps/web/.env
  std::string root;     // .env
  std::string example;  // .env.example
  std::string a, b, c;  // entries of apps/web/.env
};

struct Command {
  const char* name;
  bool creates;  // writes a new file at kCreated rather than editing kEdited
  std::function<std::string(DerivedFixture&, const Ids&)> run;
};

const std::vector<Command>& write_commands() {
  static const std::vector<Command> commands = {
      {"update_env_value", false,
       [](DerivedFixture& fx, const Ids& id) {
         return outcome(update_env_value(fx.state(), {id.a, "stolen"}));
       }},
      {"add_env_entry", false,
       [](DerivedFixture& fx, const Ids& id) {
         return outcome(add_env_entry(fx.state(), {id.edited, "NEW", "v"}));
       }},
      {"delete_env_entry", false,
       [](DerivedFixture& fx, const Ids& id) { return outcome(delete_env_entry(fx.state(), {id.b})); }},
      {"reorder_env_entries", false,
       [](DerivedFixture& fx, const Ids& id) {
         return outcome(reorder_env_entries(fx.state(), {id.edited, {{id.c, 1}, {id.a, 2}, {id.b, 3}}}));
       }},
      {"write_env_file", false,
       [](DerivedFixture& fx, const Ids& id) {
         return outcome(write_env_file(fx.state(), {id.edited, {id.a, id.c}}));
       }},
      {"add_missing_keys_from_example", false,
       [](DerivedFixture& fx, const Ids& id) {
         return outcome(add_missing_keys_from_example(fx.state(), {id.example, id.edited, "placeholder"}));
       }},
      {"create_env_file_from_example", true,
       [](DerivedFixture& fx, const Ids& id) {
         return outcome(create_env_file_from_example(fx.state(), {id.example, kCreated, "empty"}));
       }},
      {"export_redacted_env_file", true,
       [](DerivedFixture& fx, const Ids& id) {
         return outcome(export_redacted_env_file(fx.state(), {id.root, kCreated, "placeholder"}));
       }},
      {"create_env_file_from_existing", true,
       [](DerivedFixture& fx, const Ids& id) {
         return outcome(create_env_file_from_existing(fx.state(), {id.root, kCreated}));
       }},
  };
  return commands;
}

// A project whose edited file lies two folders down, and a folder outside it.
struct ContainedProject {
  DerivedFixture fx;
  fs::path outside = fs::path(fx.folder()) / "outside";
  Ids ids;

  ContainedProject() {
    fx.write(".env", "ROOT=secret-root\n");
    fx.write(".env.example", "A=\nB=\nC=\nMISSING=\n");
    fx.write(kEdited, "A=secret-a\nB=secret-b\nC=secret-c\n");
    fx.import();
    fs::create_directories(outside);
    ids.edited = fx.file_id(kEdited);
    ids.root = fx.file_id(".env");
    ids.example = fx.file_id(".env.example");
    ids.a = entry_id(fx, ids.edited, "A");
    ids.b = entry_id(fx, ids.edited, "B");
    ids.c = entry_id(fx, ids.edited, "C");
  }

  // Moves what stands at `relative` (if anything) outside, byte for byte, and leaves a link to it:
  // a write that followed the link would pass every content check.
  void swap_for_link(const std::string& relative) {
    const fs::path moved = outside / fs::path(relative).filename();
    if (fs::exists(fs::symlink_status(fx.path(relative)))) fs::rename(fx.path(relative), moved);
    fs::create_symlink(moved, fx.path(relative));
  }
};

TEST(WriteContainment, ALinkSwappedInAtAnyComponentFailsEveryWriteCommandAndChangesNothing) {
  struct Component {
    const char* name;
    const char* path;  // empty: the command's own file
  };
  const Component components[] = {
      {"root child folder", "apps"}, {"nested folder", "apps/web"}, {"the file itself", ""}};
  for (const Component& component : components) {
    for (const Command& command : write_commands()) {
      SCOPED_TRACE(std::string(command.name) + " with a link at " + component.name);
      ContainedProject project;
      const std::string own_file = command.creates ? kCreated : kEdited;
      const std::string swapped = *component.path ? component.path : own_file;
      project.swap_for_link(swapped);
      const Tree outside_before = read_tree(project.outside);
      const std::string rows = project.fx.row_counts();
      const std::string reasons = project.fx.snapshot_reasons();
      const std::size_t descriptors = open_descriptors();

      const std::string reply = command.run(project.fx, project.ids);

      // A link where a new file is to go is taken like any other entry; a link on the way or at
      // an edited file is refused by name.
      const std::string expected = command.creates && !*component.path
                                       ? own_file + " already exists; choose a new env file path"
                                       : swapped + " is a symbolic link; refusing to write outside the project";
      EXPECT_EQ(reply, expected);
      EXPECT_EQ(read_tree(project.outside), outside_before);
      EXPECT_TRUE(fs::is_symlink(project.fx.path(swapped)));
      EXPECT_EQ(project.fx.row_counts(), rows);
      EXPECT_EQ(project.fx.snapshot_reasons(), reasons);
      EXPECT_FALSE(project.fx.db().in_transaction());
      EXPECT_EQ(leftovers_below(project.fx.folder()), std::vector<std::string>{});
      EXPECT_EQ(open_descriptors(), descriptors);
    }
  }
}

TEST(WriteContainment, FoldersMadeForANewFileAreRemovedWhenTheCommandFails) {
  ContainedProject project;
  project.fx.refuse_snapshots();  // the rescan after the file is written fails
  const std::string rows = project.fx.row_counts();
  const Tree before = read_tree(project.fx.root());
  for (const char* target : {"fresh/deeper/.env.local", "apps/new/.env.local"}) {
    const std::string reply = outcome(create_env_file_from_existing(project.fx.state(), {project.ids.root, target}));
    EXPECT_EQ(reply.rfind("database error: snapshot refused", 0), 0u) << target << ": " << reply;
  }
  EXPECT_EQ(read_tree(project.fx.root()), before);  // "apps" was there before and stays
  EXPECT_EQ(project.fx.row_counts(), rows);
}

// Flips `folder` through real folder, absent and link until told to stop or out of iterations.
void flip(const fs::path& folder, const fs::path& real, const fs::path& link_target, const std::atomic<bool>& stop) {
  std::error_code ignored;
  for (int i = 0; i < 200'000 && !stop.load(); ++i) {
    fs::rename(real, folder, ignored);                                                     // the real folder
    fs::rename(folder, real, ignored);                                                     // absent
    fs::create_directory_symlink(link_target, folder, ignored);                            // a link out of the project
    if (fs::is_symlink(fs::symlink_status(folder, ignored))) fs::remove(folder, ignored);  // absent
  }
}

TEST(WriteContainment, AFolderFlippedBetweenAbsentRealAndALinkNeverLetsAByteOutside) {
  DerivedFixture fx;
  // Project "copies" creates files in its "apps"; project "edits" rewrites the file in its "apps".
  // Each flipped folder's real copy waits beside it, and the link leads to an identical copy
  // outside, so a followed link would pass the content checks.
  const fs::path tmp = fx.folder();
  for (const char* name : {"copies", "edits"}) {
    fs::create_directories(tmp / name / "apps");
    std::ofstream(tmp / name / ".env") << "ROOT=secret-root\n";
    std::ofstream(tmp / name / "apps" / ".env") << "A=secret-a\n";
    fs::create_directories(tmp / "outside" / name);
    std::ofstream(tmp / "outside" / name / ".env") << "A=secret-a\n";
    fx.import(name);
    fs::rename(tmp / name / "apps", tmp / name / "apps.real");
  }
  const std::string source = fx.file_id(".env", "copies");
  const std::string edited = fx.file_id("apps/.env", "edits");
  const std::string entry = entry_id(fx, edited, "A");
  const Tree outside_before = read_tree(tmp / "outside");

  std::atomic<bool> stop{false};
  std::thread copies_flipper(flip, tmp / "copies" / "apps", tmp / "copies" / "apps.real", tmp / "outside" / "copies",
                             std::cref(stop));
  std::thread edits_flipper(flip, tmp / "edits" / "apps", tmp / "edits" / "apps.real", tmp / "outside" / "edits",
                            std::cref(stop));
  std::map<std::string, int> replies;
  std::size_t descriptors = 0;
  for (int i = 0; i < 300; ++i) {
    if (i == 1) descriptors = open_descriptors();
    const std::string target = "apps/.env.copy" + std::to_string(i);
    const std::string copied = outcome(create_env_file_from_existing(fx.state(), {source, target}));
    ++replies[copied.substr(0, copied.find(':'))];
    EXPECT_FALSE(copied.empty());
    EXPECT_FALSE(fx.db().in_transaction());
    const std::string updated = outcome(update_env_value(fx.state(), {entry, "secret-" + std::to_string(i)}));
    ++replies[updated.substr(0, updated.find(':'))];
    EXPECT_FALSE(updated.empty());
    EXPECT_FALSE(fx.db().in_transaction());
  }
  stop = true;
  copies_flipper.join();
  edits_flipper.join();
  EXPECT_EQ(open_descriptors(), descriptors);

  for (const auto& [reply, count] : replies) std::cout << "  " << count << " x " << reply << "\n";
  EXPECT_EQ(read_tree(tmp / "outside"), outside_before);
  EXPECT_EQ(leftovers_below(tmp), std::vector<std::string>{});
}

// A child process saves with a hook that kills it at `at` (by default right after the new bytes
// went into the temporary file), as a SIGKILL in the middle of a save would.
void save_and_die(DerivedFixture& fx, const std::function<void()>& save,
                  AtomicWriteStep at = AtomicWriteStep::SyncFile) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::umask(022);  // new files that others may read, so the save has bits to set after its rename
    set_atomic_write_fault_for_testing([at](AtomicWriteStep step) {
      if (step == at) ::kill(::getpid(), SIGKILL);
      return 0;
    });
    save();
    ::_exit(0);  // not reached: the save always writes
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed in its save";
  (void)fx;
}

// Killed after the new bytes went into the temporary file: that file is private, the former file
// kept for an undo is the file itself under a second name (no copy), and the next scan removes
// both at once, since the process that held their locks is gone.
TEST(WriteContainment, ASaveKilledMidwayLeavesOnlyAPrivateTemporaryFileAndTheKeptFormerFileForTheNextScanToRemove) {
  struct Save {
    const char* name;
    const char* folder;  // where the temporary file lies
    const char* kept;    // the file kept under a second name, if any
    std::function<void(DerivedFixture&)> run;
  };
  const Save saves[] = {
      {"update_env_value", "apps", "apps/.env",
       [](DerivedFixture& fx) {
         (void)update_env_value(fx.state(), {entry_id(fx, fx.file_id("apps/.env"), "A"), "new-secret"});
       }},
      {"add_env_entry", "", ".env",
       [](DerivedFixture& fx) {
         (void)add_env_entry(fx.state(), {fx.file_id(".env"), "NEW", "x"});
       }},
      {"create_env_file_from_existing", "made", nullptr,
       [](DerivedFixture& fx) {
         (void)create_env_file_from_existing(fx.state(), {fx.file_id(".env"), "made/.env.copy"});
       }},
  };
  for (const Save& save : saves) {
    SCOPED_TRACE(save.name);
    DerivedFixture fx;
    fx.write(".env", "ROOT=secret-root\n");
    fx.write("apps/.env", "A=secret-a\n");
    // Files that everyone may read: the temporary file must still be private while it exists.
    for (const char* name : {".env", "apps/.env"}) ASSERT_EQ(::chmod(fx.path(name).c_str(), 0644), 0);
    const std::string project = fx.import();
    const Tree before = read_tree(fx.root());

    save_and_die(fx, [&] { save.run(fx); });

    const std::vector<std::string> left = leftovers_below(fx.root());
    ASSERT_EQ(left.size(), save.kept != nullptr ? 2u : 1u);
    for (const std::string& leftover : left) {
      EXPECT_EQ(fs::path(leftover).parent_path(), (fs::path(fx.root()) / save.folder / "x").parent_path());
      struct stat info {};
      ASSERT_EQ(::stat(leftover.c_str(), &info), 0);
      if (fs::path(leftover).filename().string().starts_with(".mirovan-write-")) {
        EXPECT_EQ(info.st_mode & 07777, 0600u) << "a plaintext copy readable by others";
      } else {
        struct stat kept {};
        ASSERT_EQ(::stat(fx.path(save.kept).c_str(), &kept), 0);
        EXPECT_EQ(info.st_ino, kept.st_ino) << "the former file is kept as itself, not copied";
      }
    }
    for (const auto& [relative, content] : before) {
      if (!fs::is_directory(fx.path(relative))) {
        EXPECT_EQ(fx.read(relative), content) << relative;
      }
    }

    ASSERT_TRUE(rescan_project(fx.state(), project).ok());
    EXPECT_EQ(leftovers_below(fx.root()), std::vector<std::string>{});
    for (const auto& [relative, content] : before) {
      if (!fs::is_directory(fx.path(relative))) {
        EXPECT_EQ(fx.read(relative), content) << relative;
      }
    }
  }
}

// Killed at the rename itself, or just after it while the file still waits for bits that let
// others read it: no copy of the new bytes is readable by anyone but this user, and the env
// file holds its old content or its new one.
TEST(WriteContainment, ASaveKilledAtTheRenameLeavesNoCopyOfTheNewBytesReadableByOthers) {
  struct Save {
    const char* name;
    const char* file;    // the file the save writes
    const char* marker;  // a text only the new bytes hold
    std::function<void(DerivedFixture&)> run;
  };
  const Save saves[] = {
      {"update_env_value", "apps/.env", "new-secret",
       [](DerivedFixture& fx) {
         (void)update_env_value(fx.state(), {entry_id(fx, fx.file_id("apps/.env"), "A"), "new-secret"});
       }},
      {"add_env_entry", ".env", "NEW=added-secret",
       [](DerivedFixture& fx) {
         (void)add_env_entry(fx.state(), {fx.file_id(".env"), "NEW", "added-secret"});
       }},
      {"create_env_file_from_existing", "made/.env.copy", "ROOT=secret-root",
       [](DerivedFixture& fx) {
         (void)create_env_file_from_existing(fx.state(), {fx.file_id(".env"), "made/.env.copy"});
       }},
  };
  for (AtomicWriteStep step : {AtomicWriteStep::Rename, AtomicWriteStep::SetMode}) {
    for (const Save& save : saves) {
      SCOPED_TRACE(std::string(save.name) + (step == AtomicWriteStep::Rename ? " at the rename" : " after it"));
      DerivedFixture fx;
      fx.write(".env", "ROOT=secret-root\n");
      fx.write("apps/.env", "A=secret-a\n");
      for (const char* name : {".env", "apps/.env"}) ASSERT_EQ(::chmod(fx.path(name).c_str(), 0644), 0);
      fx.import();
      const Tree before = read_tree(fx.root());

      save_and_die(
          fx, [&] { save.run(fx); }, step);

      for (const auto& [relative, content] : read_tree(fx.root())) {
        const bool old_copy = before.contains(relative) && before.at(relative) == content;
        if (content.find(save.marker) == std::string::npos || old_copy) continue;
        struct stat info {};
        ASSERT_EQ(::stat(fx.path(relative).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 077, 0u) << relative << " holds the new bytes and others may read it";
      }
      const std::optional<std::string> file =
          fx.exists(save.file) ? std::optional<std::string>(fx.read(save.file)) : std::nullopt;
      if (before.contains(save.file) && file && *file != before.at(save.file)) {
        EXPECT_NE(file->find(save.marker), std::string::npos) << "neither the old content nor the new";
      }
    }
  }
}

// A folder on the way is moved out of the project between the open and the rename, by someone
// who may write in the project: the write is taken back, wherever the folder went, and the
// command fails with nothing changed.
TEST(WriteContainment, AFolderMovedOutDuringTheWriteTakesNothingWithIt) {
  for (const Command& command : write_commands()) {
    SCOPED_TRACE(command.name);
    ContainedProject project;
    const fs::path moved = project.outside / "apps";
    const Tree outside_before = read_tree(project.fx.root() + "/apps");
    const std::string rows = project.fx.row_counts();
    const std::string reasons = project.fx.snapshot_reasons();
    bool done = false;
    set_atomic_write_fault_for_testing([&](AtomicWriteStep step) {
      if (step == AtomicWriteStep::Rename && !done) {
        done = true;
        fs::rename(project.fx.path("apps"), moved);
      }
      return 0;
    });

    const std::string reply = command.run(project.fx, project.ids);
    set_atomic_write_fault_for_testing(nullptr);

    ASSERT_TRUE(done) << "the command wrote nothing";
    const std::string own_file = command.creates ? kCreated : kEdited;
    EXPECT_EQ(reply, own_file + " was moved out of the project while it was written; the write was undone");
    EXPECT_EQ(read_tree(moved), outside_before);
    EXPECT_EQ(project.fx.row_counts(), rows);
    EXPECT_EQ(project.fx.snapshot_reasons(), reasons);
    EXPECT_FALSE(project.fx.db().in_transaction());
    EXPECT_EQ(leftovers_below(project.fx.folder()), std::vector<std::string>{});
  }
}

// The disk fills up (or fails) under the database after a command wrote its file: the COMMIT
// fails, and the file is put back as it was, or removed when the command made it.
TEST(WriteContainment, ACommitThatMeetsAFullDiskLeavesEveryFileAsItWas) {
  testing::install_failing_wal_vfs();
  for (const int code : {SQLITE_FULL, SQLITE_IOERR_WRITE}) {
    for (const Command& command : write_commands()) {
      SCOPED_TRACE(std::string(command.name) + (code == SQLITE_FULL ? " on a full disk" : " on a failing disk"));
      ContainedProject project;
      const Tree before = read_tree(project.fx.root());
      const std::string rows = project.fx.row_counts();
      const std::string reasons = project.fx.snapshot_reasons();
      std::string reply;
      {
        testing::FailingWalWrites full(code);
        reply = command.run(project.fx, project.ids);
      }
      EXPECT_EQ(reply.rfind("database error: ", 0), 0u) << reply;
      EXPECT_EQ(read_tree(project.fx.root()), before);
      EXPECT_EQ(project.fx.row_counts(), rows);
      EXPECT_EQ(project.fx.snapshot_reasons(), reasons);
      EXPECT_FALSE(project.fx.db().in_transaction());
      // Nothing is left for the guard to refuse: the same command now succeeds.
      EXPECT_EQ(command.run(project.fx, project.ids), "ok");
    }
  }
}

}  // namespace
}  // namespace mirovan
