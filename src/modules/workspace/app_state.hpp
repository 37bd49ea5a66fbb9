// AppState: the one database connection, the master-key slot and the watched-project slot.
// Lock order: `db` first; `key` or `watch` may be taken inside it, never the reverse, and `key`
// and `watch` are never held together. A command that needs the key copies it under `key` and
// releases that lock before taking `db`.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shared/result.hpp"
#include "shared/secret.hpp"
#include "shared/sqlite.hpp"
#include "shared/state_registry.hpp"

namespace mirovan {

class ProjectWatcher;

// The watched project: its id and the running watcher (stopped when released).
struct WatchSlot {
  std::string project_id;
  std::shared_ptr<ProjectWatcher> watcher;
};

struct AppState {
  explicit AppState(Db connection) : db(std::move(connection)) {}

  std::mutex db_lock;
  Db db;
  std::mutex key_lock;
  std::optional<SecretBytes> key;
  std::mutex watch_lock;
  std::optional<WatchSlot> watch;
};

// A copy of the master key, or Locked when the workspace is locked.
Result<SecretBytes> require_unlocked_key(AppState& state);

// The registered AppState, or the shell's "state not managed ..." text for `command`.
Result<AppState*> state_arg(StateRegistry& registry, std::string_view command);

}  // namespace mirovan
