// The bodies of the command table, one wiring file per module. Each decodes its arguments,
// runs the module's command and writes the reply's JSON.
#pragma once

#include <string>

#include "lib/command_args.hpp"
#include "lib/dispatcher.hpp"
#include "modules/workspace/app_state.hpp"

namespace mirovan {

struct CommandCall {
  DispatchContext& context;
  AppState* state;  // null for the commands that use no state
  CommandArgs args;
};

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

}  // namespace mirovan
