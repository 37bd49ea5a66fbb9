/*
 * Runs the folder watcher against real temporary folders and checks which changes it reports,
 * under which paths, and which it keeps quiet about. start_folder_watch calls a handler on the
 * watcher's own thread; ChangeLog stores those calls under a mutex, and the tests wait on it for
 * an expected change. To show that something is not reported, a test makes a later change, waits
 * for that one and then searches the log. The log must outlive the watch, so it is declared first.
 */
#include "platform/folder_watcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// An upper bound, not a delay: a wait ends as soon as its change is in, so the full time passes
// only when a report is missing.
constexpr auto kPatience = 30s;

struct Change {
  FsChangeKind kind;
  std::string path;
};

// Records every reported change; tests wait on it with a bounded timeout.
class ChangeLog {
 public:
  FsChangeHandler handler() {
    // Captures this and runs on the watcher's thread, so the log must not be destroyed while the
    // watch exists.
    return [this](FsChangeKind kind, const std::string& path) {
      std::lock_guard lock(mutex_);
      changes_.push_back({kind, path});
      cv_.notify_all();
    };
  }

  bool wait_for(FsChangeKind kind, const fs::path& path) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a change recorded before this call is found at
    // once. Paths are compared as exact text.
    return cv_.wait_for(lock, kPatience, [&] { return contains_locked(kind, path.string()); });
  }

  // Repeats `action` until `kind` on `path` is seen. For folders that existed before the watch
  // started: their watches are set up on the watcher's thread, a moment after the start.
  bool repeat_until(const std::function<void()>& action, FsChangeKind kind, const fs::path& path) {
    auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
      // Runs without the mutex, so the handler can record while the action works. The lock is
      // taken afterwards, for up to 50 ms of waiting before the next try.
      action();
      std::unique_lock lock(mutex_);
      if (cv_.wait_for(lock, 50ms, [&] { return contains_locked(kind, path.string()); })) return true;
    }
    return false;
  }

  bool any_under(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    // The slash keeps "dist" from matching "dist2/x" and leaves out the folder itself, whose own
    // creation may be reported.
    std::string prefix = folder.string() + "/";
    for (const auto& c : changes_) {
      if (c.path.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  bool any_on(const fs::path& path) {
    std::lock_guard lock(mutex_);
    for (const auto& c : changes_) {
      if (c.path == path.string()) return true;
    }
    return false;
  }

  int count(FsChangeKind kind) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& c : changes_) n += c.kind == kind;
    return n;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    changes_.clear();
  }

 private:
  // The caller holds mutex_. Locking here would deadlock, as the mutex is not recursive.
  bool contains_locked(FsChangeKind kind, const std::string& path) const {
    for (const auto& c : changes_) {
      if (c.kind == kind && c.path == path) return true;
    }
    return false;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Change> changes_;
};

void append(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::app);
  out << text;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<FolderWatch> start(const TempDir& dir, ChangeLog& log) {
  auto watch = start_folder_watch(dir.str(), log.handler());
  EXPECT_TRUE(watch.ok()) << (watch.ok() ? "" : app_error_to_string(watch.error()));
  // A failed start is recorded as a test failure and yields a null watch.
  return watch.ok() ? std::move(watch).value() : nullptr;
}

TEST(FolderWatch, AnEditOfAnEnvFileIsReportedAsAModification) {
  TempDir dir;
  fs::path env = dir.write(".env", "A=1\n");
  fs::path nested = dir.write("services/api/.env.local", "B=1\n");
  ChangeLog log;
  auto watch = start(dir, log);

  // One edit is enough here because the root is watched once the start returns; the nested file
  // needs repeated edits until its folder is watched too.
  append(env, "C=3\n");
  EXPECT_TRUE(log.wait_for(FsChangeKind::Modify, env));
  EXPECT_TRUE(log.repeat_until([&] { append(nested, "D=4\n"); }, FsChangeKind::Modify, nested));
}

TEST(FolderWatch, FilesInAFolderCreatedRightAfterTheStartAreReported) {
  TempDir dir;
  ChangeLog log;
  auto watch = start(dir, log);

  // The file may be made before the new folders are watched: listing them must still find it.
  fs::create_directories(dir.path() / "a/b");
  fs::path env = dir.write("a/b/.env", "A=1\n");
  EXPECT_TRUE(log.wait_for(FsChangeKind::Create, env));

  fs::path later = dir.write("a/b/c/.env.test", "B=1\n");
  EXPECT_TRUE(log.wait_for(FsChangeKind::Create, later));
  // The folder of this file has been picked up by now, since the file's creation was reported, so
  // a single edit has to show.
  append(later, "C=1\n");
  EXPECT_TRUE(log.wait_for(FsChangeKind::Modify, later));
}

TEST(FolderWatch, DependencyAndBuildFoldersAndLinkedFoldersAreNotWatched) {
  const char* pruned[] = {".git", "dist", "build", ".next", ".nuxt", "vendor", "node_modules"};
  TempDir dir;
  TempDir outside;
  fs::path outside_env = outside.write(".env", "X=1\n");
  for (const char* name : pruned) dir.write(std::string("old/") + name + "/.env", "A=1\n");
  fs::create_directory_symlink(outside.path(), dir.path() / "linked");
  fs::path marker = dir.write("old/marker.txt", "");
  ChangeLog log;
  auto watch = start(dir, log);
  // Until this edit is reported, "old" may not be watched yet, and silence from the folders in it
  // would prove nothing.
  ASSERT_TRUE(log.repeat_until([&] { append(marker, "."); }, FsChangeKind::Modify, marker));

  for (const char* name : pruned) {
    append(dir.path() / "old" / name / ".env", "B=2\n");
    dir.write(std::string("new/") + name + "/deep/.env", "A=1\n");
  }
  append(outside_env, "Y=2\n");
  // Changes are reported in order: once this one is in, any change made above would be too.
  fs::path last = dir.write("zz-last.txt", "");
  ASSERT_TRUE(log.wait_for(FsChangeKind::Create, last));
  // The pruned folder itself is reported as created; what is withheld is its content. node_modules
  // is last in the list, so the folders before it in "new" were made earlier.
  ASSERT_TRUE(log.wait_for(FsChangeKind::Create, dir.path() / "new/node_modules"));

  for (const char* name : pruned) {
    EXPECT_FALSE(log.any_under(dir.path() / "old" / name)) << name;
    EXPECT_FALSE(log.any_under(dir.path() / "new" / name)) << name;
  }
  // The outside file was edited through its real path; following the link would have reported it
  // under "linked".
  EXPECT_FALSE(log.any_under(dir.path() / "linked"));
}

TEST(FolderWatch, ReadingAFileIsNotAChange) {
  TempDir dir;
  fs::path env = dir.write(".env", "A=1\n");
  ChangeLog log;
  auto watch = start(dir, log);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_all(env), "A=1\n");
  fs::path last = dir.write("zz-last.txt", "");
  // Had the reads been taken for changes, their reports would have come before this one.
  ASSERT_TRUE(log.wait_for(FsChangeKind::Create, last));
  EXPECT_FALSE(log.any_on(env));
}

TEST(FolderWatch, RemovalsAndRenamesAreReported) {
  TempDir dir;
  fs::path env = dir.write(".env", "A=1\n");
  fs::path temp = dir.write(".env.tmp", "A=2\n");
  ChangeLog log;
  auto watch = start(dir, log);

  fs::rename(temp, env);  // an editor's save: write a temporary file, rename it over the file
  EXPECT_TRUE(log.wait_for(FsChangeKind::Remove, temp));
  EXPECT_TRUE(log.wait_for(FsChangeKind::Create, env));

  fs::remove(env);
  EXPECT_TRUE(log.wait_for(FsChangeKind::Remove, env));
}

TEST(FolderWatch, AMovedFolderIsFollowedUnderItsNewPath) {
  TempDir dir;
  fs::path env = dir.write("config/deep/.env", "A=1\n");
  ChangeLog log;
  auto watch = start(dir, log);
  // Makes sure the nested folder is watched before the move, so the test covers a watch that has
  // to change its path.
  ASSERT_TRUE(log.repeat_until([&] { append(env, "."); }, FsChangeKind::Modify, env));

  fs::rename(dir.path() / "config", dir.path() / "settings");
  fs::path moved = dir.path() / "settings/deep/.env";
  // Its content is reported under the new path, and later edits too.
  EXPECT_TRUE(log.wait_for(FsChangeKind::Create, moved));
  // Earlier edits were rightly reported under "config". They are dropped so that the last check
  // sees just what came after the move.
  log.clear();
  append(moved, "B=2\n");
  EXPECT_TRUE(log.wait_for(FsChangeKind::Modify, moved));
  EXPECT_FALSE(log.any_under(dir.path() / "config"));
}

TEST(FolderWatch, AFolderMovedOutOfTheTreeIsNoLongerWatched) {
  TempDir dir;
  TempDir outside;
  fs::path env = dir.write("config/.env", "A=1\n");
  ChangeLog log;
  auto watch = start(dir, log);
  ASSERT_TRUE(log.repeat_until([&] { append(env, "."); }, FsChangeKind::Modify, env));

  fs::rename(dir.path() / "config", outside.path() / "config");
  // Waits until the watcher has handled the move. An inotify watch stays with the folder wherever
  // it goes, so one that was not removed would still report the edit below under the old path.
  ASSERT_TRUE(log.wait_for(FsChangeKind::Remove, dir.path() / "config"));
  log.clear();
  append(outside.path() / "config/.env", "B=2\n");
  fs::path last = dir.write("zz-last.txt", "");
  ASSERT_TRUE(log.wait_for(FsChangeKind::Create, last));
  EXPECT_FALSE(log.any_under(dir.path() / "config"));
}

TEST(FolderWatch, LostNotificationsAreReportedOnceAndTheTreeIsWatchedAgain) {
  TempDir dir;
  ChangeLog log;
  std::mutex gate;
  // Locked before the watch starts, so the watcher's first report is sure to block.
  std::unique_lock hold(gate);
  bool first = true;
  auto record = log.handler();
  auto started = start_folder_watch(dir.str(), [&](FsChangeKind kind, const std::string& path) {
    // Holding the watcher's thread on its first change lets the kernel queue overflow.
    if (std::exchange(first, false)) std::lock_guard wait_for_gate(gate);
    record(kind, path);
  });
  ASSERT_TRUE(started.ok());
  auto watch = std::move(started).value();

  dir.write("first.txt", "");
  // 9000 files at two events each make 18,000, more than the 16,384 that an inotify queue holds by
  // default.
  for (int i = 0; i < 9000; ++i) dir.write("f" + std::to_string(i), "");  // two events each
  fs::create_directories(dir.path() / "made-while-lost/deep");            // its events are lost
  // Lets the watcher drain the queue and come to the overflow. Waiting while still holding the
  // gate would run into the timeout.
  hold.unlock();
  ASSERT_TRUE(log.wait_for(FsChangeKind::Overflow, dir.path()));

  fs::path env = dir.path() / "made-while-lost/deep/.env";
  // No creation event announced this folder, so an edit in it can be seen only if the tree was
  // listed again after the loss.
  EXPECT_TRUE(log.repeat_until([&] { append(env, "."); }, FsChangeKind::Modify, env));
  EXPECT_EQ(log.count(FsChangeKind::Overflow), 1);
}

TEST(FolderWatch, AMissingRootOrAFileAsRootFailsTheStart) {
  TempDir dir;
  fs::path file = dir.write("file.txt", "");
  ChangeLog log;
  EXPECT_FALSE(start_folder_watch((dir.path() / "missing").string(), log.handler()).ok());
  EXPECT_FALSE(start_folder_watch(file.string(), log.handler()).ok());
}

TEST(FolderWatch, ARemovedRootIsNoLongerAlive) {
  TempDir dir;
  fs::path root = dir.path() / "project";
  fs::create_directories(root / "sub");
  ChangeLog log;
  auto started = start_folder_watch(root.string(), log.handler());
  ASSERT_TRUE(started.ok());
  auto watch = std::move(started).value();
  EXPECT_TRUE(watch->root_alive());

  fs::remove_all(root);
  // The watcher learns of the removal on its own thread, a moment later, so the state is polled
  // instead of checked once.
  auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (watch->root_alive() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(watch->root_alive());
}

TEST(FolderWatch, ReleasingTheWatchJoinsItsThreadAndReleasesTheHandler) {
  TempDir dir;
  // Fifty folders give the watcher's thread setup work that may still be going on when the watch
  // is released.
  for (int i = 0; i < 50; ++i) dir.write("tree/d" + std::to_string(i) + "/.env", "A=1\n");
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  auto started = start_folder_watch(dir.str(), [token](FsChangeKind, const std::string&) { ++*token; });
  ASSERT_TRUE(started.ok());
  // From here on the handler holds the remaining reference, so the weak pointer expires exactly
  // when the handler is destroyed.
  token.reset();
  dir.write(".env", "A=1\n");

  // Must block until the thread has ended and the handler is gone, because the next line checks at
  // once, without waiting.
  started.value().reset();
  EXPECT_TRUE(alive.expired());
}

}  // namespace
}  // namespace mirovan
