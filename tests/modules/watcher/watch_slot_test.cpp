/*
 * Checks the single watcher slot in the application state: which watcher it holds after projects
 * are opened, reopened, replaced or lost. watch_project is called directly in most tests, and the
 * last one reaches it through get_project_detail. The tests compare watcher pointers to tell a
 * kept watcher from a rebuilt one, then change files on disk and wait for the payload that names
 * the project.
 */
#include "modules/watcher/watch_slot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "modules/projects/commands.hpp"
#include "modules/watcher/project_watcher.hpp"
#include "modules/workspace/database.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

class PayloadSink : public EventSink {
 public:
  Status emit(std::string_view, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    payloads_.emplace_back(payload);
    cv_.notify_all();
    return {};
  }
  // Searches everything received so far, so a payload that came before the call counts too.
  bool wait_for(const std::string& payload) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 30s,
                        [&] { return std::find(payloads_.begin(), payloads_.end(), payload) != payloads_.end(); });
  }
  std::size_t count(const std::string& payload) {
    std::lock_guard lock(mutex_);
    return std::count(payloads_.begin(), payloads_.end(), payload);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> payloads_;
};

// Members are destroyed in reverse order, so the state, with its database and watcher, goes before
// the three folders it uses.
struct Fixture {
  TempDir data, a, b;
  std::unique_ptr<AppState> state;
  std::shared_ptr<PayloadSink> sink = std::make_shared<PayloadSink>();
  AppHandle app{sink};
  Fixture() : state(std::make_unique<AppState>(open_database(data.str() + "/mirovan.sqlite3").value())) {
    a.write(".env", "A=1\n");
    b.write(".env", "B=1\n");
  }
  // Returns a shared pointer, so a caller that keeps it keeps the watcher alive even after the
  // slot has let go.
  std::shared_ptr<ProjectWatcher> watcher() { return state->watch ? state->watch->watcher : nullptr; }
};

TEST(WatchSlot, TheSameProjectKeepsItsWatcherAndAnotherReplacesIt) {
  Fixture fx;
  watch_project(*fx.state, fx.app, "project-a", fx.a.str());
  auto first = fx.watcher();
  ASSERT_NE(first, nullptr);
  watch_project(*fx.state, fx.app, "project-a", fx.a.str());
  EXPECT_EQ(fx.watcher(), first);

  std::weak_ptr<ProjectWatcher> old = first;
  // The test's own reference has to go first, otherwise the old watcher could not expire when the
  // slot is refilled.
  first.reset();
  watch_project(*fx.state, fx.app, "project-b", fx.b.str());
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(fx.state->watch->project_id, "project-b");

  // Project a is changed before b, so by the time b's payload arrives a leftover watcher on a
  // would have had its chance to announce.
  fx.a.write(".env", "A=2\n");
  fx.b.write(".env", "B=2\n");
  EXPECT_TRUE(fx.sink->wait_for(R"({"project_id":"project-b"})"));
  EXPECT_EQ(fx.sink->count(R"({"project_id":"project-a"})"), 0u);
}

TEST(WatchSlot, AMissingRootReleasesThePreviousWatcherAndLeavesTheSlotEmpty) {
  Fixture fx;
  watch_project(*fx.state, fx.app, "project-a", fx.a.str());
  ASSERT_TRUE(fx.state->watch.has_value());
  // The old watcher is let go although the new one cannot start, so no events arrive for a project
  // that is no longer open.
  watch_project(*fx.state, fx.app, "project-gone", fx.b.str() + "/missing");
  EXPECT_FALSE(fx.state->watch.has_value());
}

TEST(WatchSlot, AWatcherWhoseRootDiedIsRebuiltWhenItsProjectOpensAgain) {
  Fixture fx;
  watch_project(*fx.state, fx.app, "project-a", fx.a.str());
  auto first = fx.watcher();
  std::filesystem::remove_all(fx.a.path());
  for (int i = 0; i < 3000 && first->root_alive(); ++i) std::this_thread::sleep_for(10ms);  // at most 30 s
  ASSERT_FALSE(first->root_alive());
  // Same id and same path as before: only the dead root tells the slot that its watcher must be
  // replaced.
  std::filesystem::create_directories(fx.a.path());
  fx.a.write(".env", "A=1\n");

  watch_project(*fx.state, fx.app, "project-a", fx.a.str());
  ASSERT_NE(fx.watcher(), nullptr);
  // `first` is still held here, so the new watcher cannot have been placed at the same address and
  // the comparison is reliable.
  EXPECT_NE(fx.watcher(), first);
  fx.a.write(".env", "A=3\n");
  EXPECT_TRUE(fx.sink->wait_for(R"({"project_id":"project-a"})"));
}

// The opened project's whole tree is watched by the time its detail answers: a rename deep in it
// right after the answer is announced, wherever the folder lies among thousands of others.
TEST(WatchSlot, ARenameDeepInALargeTreeRightAfterTheDetailAnswersIsAnnounced) {
  Fixture fx;
  // 40 folders with 50 subfolders each, 2000 in all, so setting up the watches takes noticeable
  // work.
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 50; ++j) {
      std::filesystem::create_directories(fx.a.path() / ("d" + std::to_string(i)) / ("e" + std::to_string(j)));
    }
  }
  fx.a.write("zz/deep/.env", "Z=1\n");
  ASSERT_TRUE(
      execute(fx.state->db, "INSERT INTO projects VALUES ('project-a', 'a', ?1, 't', 't', NULL)", fx.a.str()).ok());

  // Opening the detail is what starts the watcher. No wait follows, so a watch added only after
  // the answer could miss the rename.
  ASSERT_TRUE(get_project_detail(*fx.state, fx.app, "project-a").ok());
  std::filesystem::rename(fx.a.path() / "zz/deep/.env", fx.a.path() / "zz/deep/.env.old");
  EXPECT_TRUE(fx.sink->wait_for(R"({"project_id":"project-a"})"));
}

}  // namespace
}  // namespace mirovan
