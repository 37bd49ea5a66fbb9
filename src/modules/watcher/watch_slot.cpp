/*
 * Keeps one watcher running for the current project: under `watch_lock` it returns early on a live
 * match, otherwise it empties the slot and tries to refill it.
 */
#include "modules/watcher/watch_slot.hpp"

#include <sys/stat.h>

#include <mutex>

#include "modules/watcher/project_watcher.hpp"

namespace mirovan {

void watch_project(AppState& state, const AppHandle& app, const std::string& project_id, const std::string& root_path) {
  std::lock_guard watch_guard(state.watch_lock);
  std::optional<WatchSlot>& slot = state.watch;
  if (slot && slot->project_id == project_id && slot->watcher && slot->watcher->root_alive()) return;
  // Emptied before the checks below, so each early return leaves no stale watcher behind.
  slot.reset();

  struct stat info {};
  if (::stat(root_path.c_str(), &info) != 0) return;
  auto watcher = start_project_watcher(app, project_id, root_path);
  if (!watcher.ok()) return;
  slot = WatchSlot{project_id, std::shared_ptr<ProjectWatcher>(std::move(watcher).value())};
}

}  // namespace mirovan
