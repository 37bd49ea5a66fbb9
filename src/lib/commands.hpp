// The bodies of the command table, one wiring file per module. Each decodes its arguments,
// runs the module's command and writes the reply's JSON.
#pragma once

#include <string>

#include "lib/command_args.hpp"
#include "lib/dispatcher.hpp"
#include "modules/projects/detail.hpp"
#include "modules/workspace/app_state.hpp"

namespace mirovan {

struct CommandCall {
  DispatchContext& context;
  AppState* state;  // null for the commands that use no state
  CommandArgs args;
};

// The form of a project detail the caller asked for.
inline DetailForm detail_form(const CommandCall& call) {
  return call.context.form == ReplyForm::Page ? DetailForm::Page : DetailForm::Full;
}

using CommandBody = Result<std::string> (*)(CommandCall& call);

// Commands answered by the dispatcher itself.
Result<std::string> analytics_enabled_command(CommandCall& call);

// Workspace and comparisons.
Result<std::string> workspace_status_command(CommandCall& call);
Result<std::string> unlock_workspace_command(CommandCall& call);
Result<std::string> lock_workspace_command(CommandCall& call);
Result<std::string> unlock_with_trusted_device_command(CommandCall& call);
Result<std::string> forget_trusted_device_command(CommandCall& call);
Result<std::string> compare_env_files_command(CommandCall& call);
Result<std::string> compare_snapshots_command(CommandCall& call);

// Encrypted bundles.
Result<std::string> export_encrypted_bundle_command(CommandCall& call);
Result<std::string> import_encrypted_bundle_command(CommandCall& call);

// Projects.
Result<std::string> create_workspace_and_import_command(CommandCall& call);
Result<std::string> prepare_import_target_command(CommandCall& call);
Result<std::string> import_target_command(CommandCall& call);
Result<std::string> import_project_command(CommandCall& call);
Result<std::string> rescan_project_command(CommandCall& call);
Result<std::string> delete_project_command(CommandCall& call);
Result<std::string> list_projects_command(CommandCall& call);
Result<std::string> get_project_detail_command(CommandCall& call);
Result<std::string> search_env_keys_command(CommandCall& call);
Result<std::string> run_health_check_command(CommandCall& call);
Result<std::string> run_git_safety_check_command(CommandCall& call);

// Entries.
Result<std::string> reveal_env_value_command(CommandCall& call);
Result<std::string> update_env_value_command(CommandCall& call);
Result<std::string> add_env_entry_command(CommandCall& call);
Result<std::string> delete_env_entry_command(CommandCall& call);
Result<std::string> reorder_env_entries_command(CommandCall& call);
Result<std::string> write_env_file_command(CommandCall& call);

// Derived files.
Result<std::string> add_missing_keys_from_example_command(CommandCall& call);
Result<std::string> generate_from_example_command(CommandCall& call);
Result<std::string> create_env_file_from_example_command(CommandCall& call);
Result<std::string> create_env_file_from_existing_command(CommandCall& call);
Result<std::string> export_redacted_env_file_command(CommandCall& call);

}  // namespace mirovan
