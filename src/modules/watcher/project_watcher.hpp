// The open project's watcher: tells the front end ("project-changed") when env files below the
// project's root change on disk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "modules/watcher/change_throttle.hpp"
#include "platform/folder_watcher.hpp"
#include "shared/events.hpp"
#include "shared/result.hpp"

namespace mirovan {

struct FsChange {
  FsChangeKind kind;
  std::string path;
};

// Unbounded first-in first-out queue from the folder watch to the watcher thread.
class ChangeChannel {
 public:
  enum class Received { Change, TimedOut, Closed };

  void send(FsChange change);  // ignored once closed
  void close();
  // Takes the next change, waiting at most `wait` (forever when absent). Closed only once the
  // channel is closed and empty.
  Received receive(FsChange& out, std::optional<std::chrono::nanoseconds> wait);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<FsChange> queue_;
  bool closed_ = false;
};

// A change that concerns env files or what covers them: a create, modify or remove whose path's
// last component is valid UTF-8 and contains ".env" or is ".gitignore", or lost notifications.
bool is_env_change(FsChangeKind kind, std::string_view path);

// {"project_id":"<id>"} in compact form, with "gitignore_changed":true after a change of a
// .gitignore file (or lost notifications) among those it announces.
std::string project_changed_payload(std::string_view project_id, bool gitignore_changed = false);

// The watcher thread's body: announces env-file changes taken from `channel` until it is closed
// and empty. Emission failures are ignored.
void run_project_watcher(ChangeChannel& channel, const AppHandle& app, const std::string& project_id,
                         const MonotonicClock& clock);

class ProjectWatcher {
 public:
  ProjectWatcher(std::string project_id, std::shared_ptr<ChangeChannel> channel);
  // Stops the folder watch, then lets the thread take the changes already queued and joins it.
  ~ProjectWatcher();
  ProjectWatcher(const ProjectWatcher&) = delete;
  ProjectWatcher& operator=(const ProjectWatcher&) = delete;

  const std::string& project_id() const { return project_id_; }
  // False once the root folder was removed, moved or unmounted: this watcher reports nothing more.
  bool root_alive() const { return watch_ && watch_->root_alive(); }

 private:
  friend Result<std::unique_ptr<ProjectWatcher>> start_project_watcher(AppHandle, std::string, std::string,
                                                                       MonotonicClock);
  std::string project_id_;
  std::shared_ptr<ChangeChannel> channel_;
  std::unique_ptr<FolderWatch> watch_;
  std::thread thread_;
};

// Watches `root_path` recursively for project `project_id`. Fails when the root cannot be watched
// or the thread cannot start. `clock` defaults to the steady clock.
Result<std::unique_ptr<ProjectWatcher>> start_project_watcher(AppHandle app, std::string project_id,
                                                              std::string root_path, MonotonicClock clock = {});

}  // namespace mirovan
