/*
 * Carries out the workspace commands over one AppState, combining the key slot, the metadata table
 * and the credential store into a WorkspaceStatus. Both unlock paths go through
 * `unlock_or_initialize_workspace` and then `put_master_key` with `db_lock` held across the two,
 * so a key reaches the slot only once it was accepted. Locking empties the slot but keeps the
 * metadata row, so a locked workspace still counts as initialized.
 */
#include "modules/workspace/commands.hpp"

#include <mutex>

#include "modules/workspace/trusted_device.hpp"
#include "modules/workspace/workspace_key.hpp"
#include "shared/json_writer.hpp"

namespace mirovan {

std::string workspace_status_json(const WorkspaceStatus& status) {
  std::string out;
  JsonWriter writer(out);
  writer.begin_object();
  write_bool_field(writer, "initialized", status.initialized);
  write_bool_field(writer, "unlocked", status.unlocked);
  write_bool_field(writer, "trusted_device", status.trusted_device);
  writer.end_object();
  return out;
}

bool is_unlocked(AppState& state) {
  std::lock_guard lock(state.key_lock);
  return state.key.has_value();
}

Result<WorkspaceStatus> compute_workspace_status(Db& db, bool unlocked) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT COUNT(*) FROM workspace_metadata"));
  MV_TRY_ASSIGN(bool row, stmt.step());
  // COUNT(*) yields a row even for an empty table, so an uninitialized workspace is a count of 0,
  // not this error.
  if (!row) return AppError::no_rows();
  MV_TRY_ASSIGN(std::int64_t count, stmt.integer(0));
  return WorkspaceStatus{count > 0, unlocked, probe_trusted_device()};
}

Result<WorkspaceStatus> workspace_status(AppState& state) {
  std::lock_guard db_lock(state.db_lock);
  return compute_workspace_status(state.db, is_unlocked(state));
}

Result<WorkspaceStatus> unlock_workspace(AppState& state, std::string_view passphrase) {
  std::lock_guard db_lock(state.db_lock);
  MV_TRY_ASSIGN(SecretBytes key, unlock_or_initialize_workspace(state.db, passphrase));
  put_master_key(state, std::move(key));
  // Success means the metadata row was found or just inserted, so the first two flags need no
  // query.
  return WorkspaceStatus{true, true, probe_trusted_device()};
}

Result<WorkspaceStatus> lock_workspace(AppState& state) {
  {
    // The key is cleared first, so this neither waits for a command holding `db_lock` nor depends
    // on the status query succeeding.
    std::lock_guard key_lock(state.key_lock);
    if (state.key) {
      state.key->wipe();
      state.key.reset();
    }
  }
  std::lock_guard db_lock(state.db_lock);
  return compute_workspace_status(state.db, false);
}

Result<WorkspaceStatus> unlock_with_trusted_device(AppState& state) {
  std::lock_guard db_lock(state.db_lock);
  MV_TRY_ASSIGN(SecretBytes passphrase, read_trusted_passphrase());
  MV_TRY_ASSIGN(SecretBytes key, unlock_or_initialize_workspace(state.db, passphrase.view()));
  put_master_key(state, std::move(key));
  return WorkspaceStatus{true, true, true};
}

Result<WorkspaceStatus> forget_trusted_device(AppState& state) {
  MV_TRY(forget_trusted_passphrase());
  std::lock_guard db_lock(state.db_lock);
  return compute_workspace_status(state.db, is_unlocked(state));
}

}  // namespace mirovan
