/*
 * Turns the changes a folder watch reports into throttled "project-changed" events. The watch
 * callback queues each change in a ChangeChannel; a thread per watcher takes them out, drops those
 * that concern neither env files nor .gitignore, and asks a ChangeThrottle whether to announce now
 * or hold. The channel is shared by both sides, and closing it is what ends the thread.
 */
#include "modules/watcher/project_watcher.hpp"

#include <nlohmann/json.hpp>

#include <system_error>
#include <utility>

#include "shared/text.hpp"

namespace mirovan {
namespace {

constexpr std::string_view kProjectChanged = "project-changed";

// The last component of a path, as a path's file name: none for the root alone or a path ending
// in "..".
std::optional<std::string_view> file_name(std::string_view path) {
  // Works on the text alone: "a/.env/./" loses its last slash, then the "." component, and gives
  // ".env".
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "..") return std::nullopt;
    if (last != ".") return last;
    if (slash == std::string_view::npos) return std::nullopt;
    path = path.substr(0, slash);
  }
}

void announce(const AppHandle& app, const std::string& payload) {
  try {
    (void)app.emit(kProjectChanged, payload);
  } catch (...) {
    // A failed emission is ignored, whatever form it takes.
  }
}

}  // namespace

void ChangeChannel::send(FsChange change) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(change));
  }
  ready_.notify_one();
}

void ChangeChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

ChangeChannel::Received ChangeChannel::receive(FsChange& out, std::optional<std::chrono::nanoseconds> wait) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return !queue_.empty() || closed_; };
  if (wait) {
    if (!ready_.wait_for(lock, *wait, ready)) return Received::TimedOut;
  } else {
    ready_.wait(lock, ready);
  }
  // Closed is reported once the queue is empty, so changes queued before the close are still
  // handed out first.
  if (queue_.empty()) return Received::Closed;
  out = std::move(queue_.front());
  queue_.pop_front();
  return Received::Change;
}

namespace {

// A change that may move what .gitignore covers without touching an env file: the page's reload
// after a rescan that found no file changed depends on knowing it.
bool is_gitignore_change(FsChangeKind kind, std::string_view path) {
  if (kind == FsChangeKind::Overflow) return true;
  auto name = file_name(path);
  return name && *name == ".gitignore";
}

}  // namespace

bool is_env_change(FsChangeKind kind, std::string_view path) {
  switch (kind) {
    case FsChangeKind::Overflow: return true;
    case FsChangeKind::Create:
    case FsChangeKind::Modify:
    case FsChangeKind::Remove: break;
  }
  auto name = file_name(path);
  // A substring match, so ".env.local" and "prod.env" both count.
  if (!name || !is_valid_utf8(*name)) return false;
  // The git findings are read from the .gitignore files: an edit there changes what is covered.
  return name->find(".env") != std::string_view::npos || *name == ".gitignore";
}

std::string project_changed_payload(std::string_view project_id, bool gitignore_changed) {
  nlohmann::json payload = nlohmann::json::object();
  payload["project_id"] = std::string(project_id);
  if (gitignore_changed) payload["gitignore_changed"] = true;
  // Bytes of the id that are not UTF-8 are replaced; the default handler would throw here, on the
  // watcher's thread.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void run_project_watcher(ChangeChannel& channel, const AppHandle& app, const std::string& project_id,
                         const MonotonicClock& clock) {
  const std::string payload = project_changed_payload(project_id);
  const std::string gitignore_payload = project_changed_payload(project_id, true);
  bool gitignore_seen = false;  // since the last announcement
  const auto announce_held = [&] {
    announce(app, gitignore_seen ? gitignore_payload : payload);
    gitignore_seen = false;
  };
  ChangeThrottle throttle(clock());
  for (;;) {
    std::optional<std::chrono::nanoseconds> wait;
    if (throttle.holding()) {
      MonotonicTime now = clock();
      if (throttle.window_over(now)) {
        // Clears the hold before the next turn; otherwise the window would still be over and the
        // loop would announce again.
        throttle.announced(clock());
        announce_held();
        continue;
      }
      // Above zero, since the window is not over yet: a change held 200 ms after an announcement
      // waits just over 300 ms.
      wait = throttle.window_end() - now;
    }
    FsChange change;
    auto received = channel.receive(change, wait);
    // Closing the channel drops any held announcement: the project is no longer the open one.
    if (received == ChangeChannel::Received::Closed) return;
    // Nothing is announced here: the next turn finds the window over and sends what is held.
    if (received == ChangeChannel::Received::TimedOut) continue;
    if (!is_env_change(change.kind, change.path)) continue;
    // Noted before the throttle decides, so a .gitignore change that is held still marks the later
    // announcement, even when env changes follow it.
    gitignore_seen = gitignore_seen || is_gitignore_change(change.kind, change.path);
    if (!throttle.change_seen(clock())) continue;
    throttle.announced(clock());
    announce_held();
  }
}

ProjectWatcher::ProjectWatcher(std::string project_id, std::shared_ptr<ChangeChannel> channel)
    : project_id_(std::move(project_id)), channel_(std::move(channel)) {}

ProjectWatcher::~ProjectWatcher() {
  // The order matters: the watch goes first as the source of changes, then the close wakes a
  // thread that may be waiting without a limit, and only then can the join return.
  watch_.reset();
  channel_->close();
  if (thread_.joinable()) thread_.join();
}

Result<std::unique_ptr<ProjectWatcher>> start_project_watcher(AppHandle app, std::string project_id,
                                                              std::string root_path, MonotonicClock clock) {
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  auto channel = std::make_shared<ChangeChannel>();
  auto watcher = std::make_unique<ProjectWatcher>(project_id, channel);
  // The callback owns a share of the channel, and changes that come before the thread starts wait
  // in the queue.
  MV_TRY_ASSIGN(watcher->watch_, start_folder_watch(root_path, [channel](FsChangeKind kind, const std::string& path) {
                  channel->send(FsChange{kind, path});
                }));
  try {
    watcher->thread_ = std::thread([channel, app = std::move(app), id = std::move(project_id),
                                    clock = std::move(clock)] { run_project_watcher(*channel, app, id, clock); });
  } catch (const std::system_error& e) {
    // Returning destroys the watcher, which drops the watch and closes the channel; no thread was
    // started, so the join is skipped.
    return AppError::io_errno(e.code().value());
  }
  return watcher;
}

}  // namespace mirovan
