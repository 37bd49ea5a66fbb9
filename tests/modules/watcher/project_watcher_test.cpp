/*
 * Checks how file changes under a project root become "project-changed" events. The throttle and
 * the path filter are tested as plain calls with made-up times and paths, and the thread loop is
 * run on a channel filled beforehand. The remaining tests start real watchers on temporary
 * folders, where a recording sink collects events from the watcher's thread and the test waits on
 * it. Time is injected where the half-second window matters, so those results do not depend on the
 * speed of the machine. Tests on disk wait with a generous limit and go on as soon as the awaited
 * event is there.
 */
#include "modules/watcher/project_watcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/watcher/change_throttle.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Upper limit of a wait, not a delay: the waits return as soon as their condition holds, so only a
// failing test takes this long.
constexpr auto kPatience = 30s;

// `at` is stamped by the sink from the real steady clock, even when the watcher itself runs on an
// injected one.
struct Emitted {
  std::string event;
  std::string payload;
  MonotonicTime at;
};

// An event listener that keeps what it receives.
class RecordingSink : public EventSink {
 public:
  // Called on the watcher's thread while the test reads from its own, hence the mutex. The time is
  // taken under the lock, so the list stays in time order.
  Status emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::string(payload_json), std::chrono::steady_clock::now()});
    cv_.notify_all();
    return {};
  }

  // Waits until an event was received after `since`.
  bool wait_for_one_after(MonotonicTime since) {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping and looks through the whole list, so an event that
    // arrived before this call is not missed.
    return cv_.wait_for(lock, kPatience, [&] {
      for (const auto& e : events_) {
        if (e.at > since) return true;
      }
      return false;
    });
  }

  // Counts from the creation of the sink and is met by n or more events, so a later wait must ask
  // for the new total, not for the number of additional events.
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kPatience, [&] { return events_.size() >= n; });
  }

  // Returns a copy, so the caller can look through it while the watcher's thread goes on adding
  // events.
  std::vector<Emitted> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Emitted> events_;
};

// A monotonic clock that moves only when told to.
struct ManualClock {
  // The counter is shared with the functions made by clock(), so they see later advances and stay
  // valid even if this object goes first. It is atomic because the watcher's thread reads it while
  // the test advances it. It starts at 1000 seconds.
  std::shared_ptr<std::atomic<int64_t>> ns = std::make_shared<std::atomic<int64_t>>(1'000'000'000'000);
  MonotonicClock clock() const {
    auto t = ns;
    return [t] { return MonotonicTime(std::chrono::nanoseconds(t->load())); };
  }
  void advance(std::chrono::nanoseconds d) const { *ns += d.count(); }
};

// Turns an offset into a time point with one hour as the start, so at(500ms) is one hour and half
// a second.
MonotonicTime at(std::chrono::nanoseconds since_start) { return MonotonicTime(1h) + since_start; }

TEST(ChangeThrottle, AnnouncesAtOnceOnlyMoreThanHalfASecondAfterTheLastAnnouncement) {
  struct Case {
    std::chrono::nanoseconds after_last;
    bool at_once;
  };
  // The limit itself still belongs to the window: a change exactly 500 ms after the announcement
  // is held, and one nanosecond later it goes out at once.
  const Case cases[] = {
      {200ms, false}, {500ms, false}, {500ms + 1ns, true}, {600ms, true}, {0ns, false},
  };
  for (const auto& c : cases) {
    ChangeThrottle throttle(at(0ns));
    ASSERT_TRUE(throttle.change_seen(at(0ns))) << "the first change goes out at once";
    // change_seen only gives the answer. The window starts when the caller reports the
    // announcement, so each true result here is followed by announced().
    throttle.announced(at(0ns));
    EXPECT_EQ(throttle.change_seen(at(c.after_last)), c.at_once) << c.after_last.count();
    EXPECT_EQ(throttle.holding(), !c.at_once) << c.after_last.count();
  }
}

TEST(ChangeThrottle, HeldChangesAreAnnouncedOnceWhenTheWindowCloses) {
  ChangeThrottle throttle(at(0ns));
  EXPECT_FALSE(throttle.holding()) << "nothing held, nothing to announce later";
  ASSERT_TRUE(throttle.change_seen(at(1s)));
  throttle.announced(at(1s));
  EXPECT_FALSE(throttle.change_seen(at(1s + 100ms)));
  // A second held change does not move the end of the window, which still counts from the
  // announcement at 1 s.
  EXPECT_FALSE(throttle.change_seen(at(1s + 400ms)));

  EXPECT_TRUE(throttle.holding());
  // The gap must exceed 500 ms, so after an announcement at 1 s the first free moment is
  // 1.500000001 s.
  EXPECT_EQ(throttle.window_end(), at(1s + 500ms + 1ns));
  EXPECT_FALSE(throttle.window_over(at(1s + 500ms)));
  EXPECT_TRUE(throttle.window_over(at(1s + 500ms + 1ns)));
  throttle.announced(at(1s + 500ms + 1ns));
  EXPECT_FALSE(throttle.holding());
  // The window now runs from the held announcement.
  EXPECT_FALSE(throttle.change_seen(at(1s + 900ms)));
}

TEST(ChangeThrottle, AChangeAfterTheWindowReleasesWhatWasHeld) {
  ChangeThrottle throttle(at(0ns));
  ASSERT_TRUE(throttle.change_seen(at(0ns)));
  throttle.announced(at(0ns));
  EXPECT_FALSE(throttle.change_seen(at(100ms)));
  // 700 ms is past the window, so this change goes out itself, and the single announcement also
  // covers the one held since 100 ms.
  EXPECT_TRUE(throttle.change_seen(at(700ms)));
  throttle.announced(at(700ms));
  EXPECT_FALSE(throttle.holding());
}

TEST(ProjectWatcher, OnlyChangesOfEnvNamedPathsAndGitignoreFilesQualify) {
  struct Case {
    FsChangeKind kind;
    const char* path;
    bool qualifies;
  };
  // The last path component decides. For an env name it is enough to contain ".env", while
  // .gitignore must match as a whole. A trailing slash is ignored, so "/p/.env/" still ends in
  // .env, but "/p/.env/.." ends in a component that is no name.
  const Case cases[] = {
      {FsChangeKind::Modify, "/p/.env", true},
      {FsChangeKind::Create, "/p/a/.env.local", true},
      {FsChangeKind::Remove, "/p/app.env.backup", true},
      {FsChangeKind::Modify, "/p/.envrc", true},
      {FsChangeKind::Create, "/p/config.env.d", true},  // a folder qualifies by its name
      {FsChangeKind::Modify, "/p/.env/", true},
      {FsChangeKind::Modify, "/p/.gitignore", true},
      {FsChangeKind::Remove, "/p/apps/web/.gitignore", true},
      {FsChangeKind::Modify, "/p/.gitignore.bak", false},
      {FsChangeKind::Modify, "/p/env.txt", false},
      {FsChangeKind::Modify, "/p/config.json", false},
      {FsChangeKind::Modify, "/p/.env.d/settings.json", false},  // only the last component counts
      {FsChangeKind::Modify, "/p/.env/..", false},
      {FsChangeKind::Modify, "/", false},
      {FsChangeKind::Modify, "/p/\xFF.env", false},  // not valid UTF-8
      {FsChangeKind::Overflow, "/p", true},          // lost notifications may hide anything
  };
  for (const auto& c : cases) EXPECT_EQ(is_env_change(c.kind, c.path), c.qualifies) << c.path;
}

TEST(ProjectWatcher, ThePayloadIsCompactJsonWithTheIdEscaped) {
  EXPECT_EQ(project_changed_payload("p-1"), R"({"project_id":"p-1"})");
  // The expected text is split because a raw string leaves escapes alone: the middle piece has to
  // be the two real UTF-8 bytes, which the payload carries unescaped, unlike the control
  // characters.
  EXPECT_EQ(project_changed_payload("a\"b\\c\n\x01\xC3\xA9"), R"({"project_id":"a\"b\\c\n\u0001)"
                                                              "\xC3\xA9"
                                                              R"("})");
}

TEST(ProjectWatcher, TheThreadAnnouncesQualifyingChangesAndEndsWhenTheChannelCloses) {
  auto sink = std::make_shared<RecordingSink>();
  ManualClock clock;
  ChangeChannel channel;
  channel.send({FsChangeKind::Modify, "/p/config.json"});
  channel.send({FsChangeKind::Modify, "/p/.env"});
  channel.send({FsChangeKind::Create, "/p/notes.txt"});
  channel.send({FsChangeKind::Remove, "/p/.env.local"});  // within the window: held, then dropped
  // Closed before the loop starts, so the queued changes are still handled and the loop then ends.
  // With an open channel the call below would wait for more.
  channel.close();

  // Runs on the test's own thread, so the events are complete when it returns. The clock never
  // moves, which puts the last change 0 ns after the announcement of .env and so inside the
  // window.
  run_project_watcher(channel, AppHandle{sink}, "proj", clock.clock());

  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "project-changed");
  EXPECT_EQ(events[0].payload, R"({"project_id":"proj"})");
}

// Fails in both possible ways: the first call returns an error, later ones throw.
class FailingSink : public EventSink {
 public:
  std::atomic<int> calls{0};
  Status emit(std::string_view, std::string_view) override {
    if (++calls == 1) return AppError::message("window gone");
    throw std::runtime_error("listener failed");
  }
};

TEST(ProjectWatcher, AFailedEmissionDoesNotStopTheThread) {
  auto sink = std::make_shared<FailingSink>();
  ManualClock clock;
  // Each reading moves the time on by one second, twice the window. The lambda refers to `clock`,
  // which must therefore outlive the run.
  MonotonicClock advancing = [&clock, read = clock.clock()] {
    clock.advance(1s);  // every change falls after the window
    return read();
  };
  ChangeChannel channel;
  for (int i = 0; i < 3; ++i) channel.send({FsChangeKind::Modify, "/p/.env"});
  channel.close();

  run_project_watcher(channel, AppHandle{sink}, "proj", advancing);
  // One returned error and two exceptions: the loop has to survive both kinds to reach three
  // calls.
  EXPECT_EQ(sink->calls.load(), 3);
}

// Starts a watcher on the folder as project "proj". A failed start is recorded and gives a null
// pointer, so callers assert on the result before using it.
std::unique_ptr<ProjectWatcher> watch(const TempDir& dir, const std::shared_ptr<EventSink>& sink,
                                      MonotonicClock clock = {}) {
  auto started = start_project_watcher(AppHandle{sink}, "proj", dir.str(), std::move(clock));
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : app_error_to_string(started.error()));
  return started.ok() ? std::move(started).value() : nullptr;
}

TEST(ProjectWatcher, AnEditOfAnEnvFileOnDiskIsAnnounced) {
  TempDir dir;
  fs::path env = dir.write(".env", "A=1\n");
  auto sink = std::make_shared<RecordingSink>();
  auto watcher = watch(dir, sink);
  ASSERT_TRUE(watcher);
  EXPECT_EQ(watcher->project_id(), "proj");

  // The temporary stream closes at the end of the statement, so the new line has reached the file
  // before the wait begins.
  std::ofstream(env, std::ios::app) << "B=2\n";
  ASSERT_TRUE(sink->wait_for_count(1));
  EXPECT_EQ(sink->events()[0].payload, R"({"project_id":"proj"})");
}

// Covering an env file in .gitignore must take its warning away without a manual rescan.
TEST(ProjectWatcher, AnEditOfAGitignoreInASubfolderIsAnnounced) {
  TempDir dir;
  dir.write("apps/web/.env", "A=1\n");
  fs::path ignore = dir.write("apps/web/.gitignore", "node_modules\n");
  auto sink = std::make_shared<RecordingSink>();
  auto watcher = watch(dir, sink);
  ASSERT_TRUE(watcher);

  std::ofstream(ignore, std::ios::app) << ".env\n";
  ASSERT_TRUE(sink->wait_for_count(1));
  // A .gitignore change adds a member that the payload for a plain env file does not have, so the
  // listener can tell the two apart.
  EXPECT_EQ(sink->events()[0].payload, R"({"gitignore_changed":true,"project_id":"proj"})");
}

// Editors save in several steps; whatever the steps, an announcement must follow the last one.
TEST(ProjectWatcher, TheFinalStateOfAQuickSaveIsAnnounced) {
  struct Save {
    const char* name;
    void (*finish)(const fs::path& root);
  };
  const Save saves[] = {
      {"rename over", [](const fs::path& root) { fs::rename(root / ".env.swp-save", root / ".env"); }},
      {"truncate then write", [](const fs::path& root) { std::ofstream(root / ".env", std::ios::app) << "A=2\n"; }},
  };
  for (const auto& save : saves) {
    TempDir dir;
    dir.write(".env", "A=1\n");
    auto sink = std::make_shared<RecordingSink>();
    auto watcher = watch(dir, sink);
    ASSERT_TRUE(watcher);

    // First step: a temporary file, or the truncation.
    if (std::string(save.name) == "rename over")
      dir.write(".env.swp-save", "A=2\n");
    else
      std::ofstream(dir.path() / ".env", std::ios::trunc).flush();
    // Waiting here makes sure that the first step was announced on its own and that its window is
    // open when the last step follows.
    ASSERT_TRUE(sink->wait_for_count(1)) << save.name;

    save.finish(dir.path());
    // Read after the last step, from the same clock as the sink's stamps. The change is normally
    // held by the window just opened, so its announcement comes later than this moment, and the
    // event from the first step cannot satisfy the wait.
    MonotonicTime done = std::chrono::steady_clock::now();
    EXPECT_TRUE(sink->wait_for_one_after(done)) << save.name;
  }
}

TEST(ProjectWatcher, ChangesInsideTheWindowEndInOneAnnouncementWithAnInjectedClock) {
  TempDir dir;
  fs::path env = dir.write(".env", "A=1\n");
  auto sink = std::make_shared<RecordingSink>();
  ManualClock clock;
  auto watcher = watch(dir, sink, clock.clock());
  ASSERT_TRUE(watcher);

  std::ofstream(env, std::ios::app) << "B=2\n";
  ASSERT_TRUE(sink->wait_for_count(1));
  // The clock stands still: every further change falls inside the window and is held.
  for (int i = 0; i < 5; ++i) std::ofstream(env, std::ios::app) << "C=" << i << "\n";
  // The smallest step that leaves the window. Writes already noticed are released by it, and a
  // notification that arrives only afterwards goes out at once, so a second announcement follows
  // either way.
  clock.advance(500ms + 1ns);
  ASSERT_TRUE(sink->wait_for_count(2));
}

TEST(ProjectWatcher, AMissingRootFailsTheStart) {
  TempDir dir;
  auto sink = std::make_shared<RecordingSink>();
  // The folder "gone" is never created: the start must report an error instead of returning a
  // watcher that sees nothing.
  EXPECT_FALSE(start_project_watcher(AppHandle{sink}, "proj", (dir.path() / "gone").string()).ok());
}

TEST(ProjectWatcher, ReleasingTheWatcherJoinsItsThreadAndLetsGoOfTheHandle) {
  TempDir dir;
  fs::path env = dir.write(".env", "A=1\n");
  auto sink = std::make_shared<RecordingSink>();
  auto watcher = watch(dir, sink);
  ASSERT_TRUE(watcher);
  std::ofstream(env, std::ios::app) << "B=2\n";
  ASSERT_TRUE(sink->wait_for_count(1));
  std::ofstream(env, std::ios::app) << "C=3\n";  // likely held when the watcher is released

  watcher.reset();
  // Only the test's own pointer is left. A thread still running would hold a second reference
  // through its handle, so a count of 1 shows that the release waited for it.
  EXPECT_EQ(sink.use_count(), 1);
}

TEST(ProjectWatcher, AWatcherWhoseRootWasRemovedIsNoLongerAlive) {
  TempDir dir;
  // A folder inside the temporary one, so the test can delete the watched root while the outer
  // folder remains.
  fs::path root = dir.path() / "project";
  fs::create_directories(root);
  auto sink = std::make_shared<RecordingSink>();
  auto started = start_project_watcher(AppHandle{sink}, "proj", root.string());
  ASSERT_TRUE(started.ok());
  auto watcher = std::move(started).value();
  EXPECT_TRUE(watcher->root_alive());

  fs::remove_all(root);
  // The watcher learns of the removal through a notification on its own thread, so the state is
  // polled for a limited time instead of being checked once.
  auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (watcher->root_alive() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(watcher->root_alive());
}

}  // namespace
}  // namespace mirovan
