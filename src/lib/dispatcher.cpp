#include "lib/dispatcher.hpp"

#include <array>

#include "lib/commands.hpp"
#include "modules/workspace/setup.hpp"

namespace mirovan {
namespace {

struct CommandEntry {
  std::string_view name;
  bool uses_state;
  CommandBody body;  // null until the command's module is wired
};

constexpr std::array<CommandEntry, 32> kCommandTable = {{
    {"workspace_status", true, workspace_status_command},
    {"unlock_workspace", true, unlock_workspace_command},
    {"lock_workspace", true, lock_workspace_command},
    {"unlock_with_trusted_device", true, unlock_with_trusted_device_command},
    {"forget_trusted_device", true, forget_trusted_device_command},
    {"compare_env_files", true, compare_env_files_command},
    {"compare_snapshots", true, compare_snapshots_command},
    {"create_workspace_and_import", true, nullptr},
    {"prepare_import_target", false, nullptr},
    {"import_target", true, nullptr},
    {"import_project", true, nullptr},
    {"rescan_project", true, nullptr},
    {"delete_project", true, nullptr},
    {"list_projects", true, nullptr},
    {"get_project_detail", true, nullptr},
    {"search_env_keys", true, nullptr},
    {"run_health_check", true, nullptr},
    {"run_git_safety_check", true, nullptr},
    {"reveal_env_value", true, nullptr},
    {"update_env_value", true, nullptr},
    {"add_env_entry", true, nullptr},
    {"delete_env_entry", true, nullptr},
    {"reorder_env_entries", true, nullptr},
    {"write_env_file", true, nullptr},
    {"add_missing_keys_from_example", true, nullptr},
    {"generate_from_example", true, nullptr},
    {"create_env_file_from_example", true, nullptr},
    {"create_env_file_from_existing", true, nullptr},
    {"export_redacted_env_file", true, nullptr},
    {"export_encrypted_bundle", true, nullptr},
    {"import_encrypted_bundle", true, nullptr},
    {"analytics_enabled", false, analytics_enabled_command},
}};

// Exact, case-sensitive match: length first, then the bytes of the few names of that length.
const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : kCommandTable) {
    if (entry.name.size() == name.size() && entry.name == name) return entry.body != nullptr ? &entry : nullptr;
  }
  return nullptr;
}

}  // namespace

std::optional<CommandReply> invoke_handler(DispatchContext& context, std::string_view command,
                                           const InvokePayload& payload) {
  const CommandEntry* entry = find_command(command);
  if (entry == nullptr) return std::nullopt;
  AppState* state = nullptr;
  if (entry->uses_state) {
    auto found = state_arg(*context.registry, command);
    if (!found.ok()) return CommandReply::failure(app_error_to_string(found.error()));
    state = found.value();
  }
  CommandCall call{context, state, CommandArgs(command, payload)};
  Result<std::string> reply = entry->body(call);
  if (!reply.ok()) return CommandReply::failure(app_error_into_text(reply.take_error()));
  return CommandReply::success(std::move(reply).value());
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const CommandEntry& entry : kCommandTable) names.push_back(entry.name);
  return names;
}

}  // namespace mirovan
