/*
 * Maps a command name sent by the front end to the function that runs it, and turns the outcome
 * into one reply. A constant table pairs the names with their bodies and two flags; invoke_handler
 * finds the row, fetches the shared state if the row asks for it, runs the body and wraps the
 * result as success or failure. An unknown name gives no reply at all, which keeps it apart from a
 * command that failed. The secret flag travels from the row into the reply, whose destructor acts
 * on it.
 */
#include "lib/dispatcher.hpp"

#include <array>

#include "lib/commands.hpp"
#include "modules/workspace/app_state.hpp"
#include "shared/secret.hpp"

namespace mirovan {
namespace {

struct CommandEntry {
  std::string_view name;
  // When false, the registry is not asked and the body runs with a null state pointer, so it must
  // not use the state.
  bool uses_state;
  CommandBody body;
  bool secret_reply = false;  // the reply is a plaintext value
};

// Keep the 32 in step with the rows: one row too many does not compile, but one too few leaves a
// blank entry at the end that an empty command name would match.
constexpr std::array<CommandEntry, 32> kCommandTable = {{
    {"workspace_status", true, workspace_status_command},
    {"unlock_workspace", true, unlock_workspace_command},
    {"lock_workspace", true, lock_workspace_command},
    {"unlock_with_trusted_device", true, unlock_with_trusted_device_command},
    {"forget_trusted_device", true, forget_trusted_device_command},
    {"compare_env_files", true, compare_env_files_command},
    {"compare_snapshots", true, compare_snapshots_command},
    {"create_workspace_and_import", true, create_workspace_and_import_command},
    {"prepare_import_target", false, prepare_import_target_command},
    {"import_target", true, import_target_command},
    {"import_project", true, import_project_command},
    {"rescan_project", true, rescan_project_command},
    {"delete_project", true, delete_project_command},
    {"list_projects", true, list_projects_command},
    {"get_project_detail", true, get_project_detail_command},
    {"search_env_keys", true, search_env_keys_command},
    {"run_health_check", true, run_health_check_command},
    {"run_git_safety_check", true, run_git_safety_check_command},
    {"reveal_env_value", true, reveal_env_value_command, true},
    {"update_env_value", true, update_env_value_command},
    {"add_env_entry", true, add_env_entry_command},
    {"delete_env_entry", true, delete_env_entry_command},
    {"reorder_env_entries", true, reorder_env_entries_command},
    {"write_env_file", true, write_env_file_command},
    {"add_missing_keys_from_example", true, add_missing_keys_from_example_command},
    {"generate_from_example", true, generate_from_example_command},
    {"create_env_file_from_example", true, create_env_file_from_example_command},
    {"create_env_file_from_existing", true, create_env_file_from_existing_command},
    {"export_redacted_env_file", true, export_redacted_env_file_command},
    {"export_encrypted_bundle", true, export_encrypted_bundle_command},
    {"import_encrypted_bundle", true, import_encrypted_bundle_command},
    {"analytics_enabled", false, analytics_enabled_command},
}};

// Exact, case-sensitive match: length first, then the bytes of the few names of that length.
const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : kCommandTable) {
    // The loop variable is a reference into the constant table, so the address returned stays
    // valid; with a copy it would dangle.
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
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
    // A state that cannot be found answers the command with an error before its body runs.
    auto found = state_arg(*context.registry, command);
    if (!found.ok()) return CommandReply::failure(app_error_to_string(found.error()));
    state = found.value();
  }
  CommandCall call{context, state, CommandArgs(command, payload)};
  // An allocation that fails anywhere in a command answers it with an error; the process and
  // every later command go on.
  Result<std::string> reply = catching_out_of_memory([&] { return entry->body(call); });
  if (!reply.ok()) return CommandReply::failure(app_error_into_text(reply.take_error()));
  // Secrecy is decided by the table and not by the body, so a new command that replies with a
  // plaintext value must be marked in its row.
  return CommandReply::success(std::move(reply).value(), entry->secret_reply);
}

CommandReply::~CommandReply() {
  // Error texts are not wiped: failure() leaves the flag false.
  if (secret) wipe_string(json);
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  // The names view string literals, so they stay valid after the vector is gone.
  for (const CommandEntry& entry : kCommandTable) names.push_back(entry.name);
  return names;
}

}  // namespace mirovan
