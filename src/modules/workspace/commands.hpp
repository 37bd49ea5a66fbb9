// The five workspace commands: status, unlock, lock, and the trusted-device unlock and forget.
// Lock order: `db`, then `key` briefly inside it; `lock_workspace` takes `key` alone and
// releases it before `db`; `forget_trusted_device` deletes the stored passphrase holding no lock.
#pragma once

#include <string>
#include <string_view>

#include "modules/workspace/app_state.hpp"
#include "shared/result.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

struct WorkspaceStatus {
  bool initialized = false;
  bool unlocked = false;
  bool trusted_device = false;  // the stored passphrase could be read just now
};

// {"initialized":..,"unlocked":..,"trusted_device":..}
std::string workspace_status_json(const WorkspaceStatus& status);

// Whether the key slot holds a key (takes `key` briefly).
bool is_unlocked(AppState& state);
// initialized from workspace_metadata, the given flag, and the trusted-device probe.
Result<WorkspaceStatus> compute_workspace_status(Db& db, bool unlocked);

Result<WorkspaceStatus> workspace_status(AppState& state);
// The passphrase is used exactly as given; a failure leaves the key slot as it was.
Result<WorkspaceStatus> unlock_workspace(AppState& state, std::string_view passphrase);
// Wipes and empties the key slot; the stored passphrase and the watcher are left alone.
Result<WorkspaceStatus> lock_workspace(AppState& state);
Result<WorkspaceStatus> unlock_with_trusted_device(AppState& state);
Result<WorkspaceStatus> forget_trusted_device(AppState& state);

}  // namespace mirovan
