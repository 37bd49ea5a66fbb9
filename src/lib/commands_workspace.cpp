// Wiring of the workspace and comparison commands.
#include "lib/commands.hpp"
#include "modules/comparisons/comparisons.hpp"
#include "modules/workspace/commands.hpp"
#include "shared/secret.hpp"

namespace mirovan {
namespace {

Result<std::string> status_reply(Result<WorkspaceStatus> status) {
  MV_TRY_ASSIGN(WorkspaceStatus value, std::move(status));
  return workspace_status_json(value);
}

}  // namespace

Result<std::string> workspace_status_command(CommandCall& call) { return status_reply(workspace_status(*call.state)); }

Result<std::string> unlock_workspace_command(CommandCall& call) {
  MV_TRY_ASSIGN(std::string passphrase, call.args.text("passphrase"));
  auto status = unlock_workspace(*call.state, passphrase);
  wipe_string(passphrase);
  return status_reply(std::move(status));
}

Result<std::string> lock_workspace_command(CommandCall& call) { return status_reply(lock_workspace(*call.state)); }

Result<std::string> unlock_with_trusted_device_command(CommandCall& call) {
  return status_reply(unlock_with_trusted_device(*call.state));
}

Result<std::string> forget_trusted_device_command(CommandCall& call) {
  return status_reply(forget_trusted_device(*call.state));
}

// A list argument is checked first (its refusals come before the lock's), then the lock is
// asked, and only then is a list of perhaps millions of ids decoded.
Result<std::string> compare_env_files_command(CommandCall& call) {
  MV_TRY(call.args.check("envFileIds", check_text_list));
  MV_TRY(require_unlocked_key(*call.state));
  MV_TRY_ASSIGN(const TextList ids, call.args.text_list("envFileIds"));
  MV_TRY_ASSIGN(ComparisonTable table, compare_env_files(*call.state, ids));
  return comparison_table_json(table);
}

Result<std::string> compare_snapshots_command(CommandCall& call) {
  MV_TRY(call.args.check("snapshotIds", check_text_list));
  MV_TRY(require_unlocked_key(*call.state));
  MV_TRY_ASSIGN(const TextList ids, call.args.text_list("snapshotIds"));
  MV_TRY_ASSIGN(ComparisonTable table, compare_snapshots(*call.state, ids));
  return comparison_table_json(table);
}

}  // namespace mirovan
