// Wiring of the project commands: import, rescan, list, detail, search, findings, delete.
#include "lib/commands.hpp"
#include "modules/projects/commands.hpp"
#include "modules/projects/detail.hpp"
#include "modules/projects/import.hpp"

namespace mirovan {
namespace {

// Joins a command's result to the writer of its JSON. An error passes through and the writer is
// never called; on success the writer fills an empty string, which becomes the reply. Commands
// that return their reply text themselves skip this helper.
template <class T, class Write>
Result<std::string> reply(Result<T> result, Write write) {
  MV_TRY_ASSIGN(T value, std::move(result));
  std::string out;
  write(value, out);
  return out;
}

}  // namespace

Result<std::string> create_workspace_and_import_command(CommandCall& call) {
  MV_TRY_ASSIGN(CreateWorkspaceAndImportRequest request,
                call.args.record("request", deserialize_create_workspace_and_import_request));
  // The request is moved, so it must not be read after this call.
  return create_workspace_and_import(*call.state, std::move(request), detail_form(call));
}

Result<std::string> prepare_import_target_command(CommandCall& call) {
  MV_TRY_ASSIGN(ImportTarget target, call.args.record("request", deserialize_import_target));
  // Preparing takes only the target, not the state, so this step works without the workspace.
  return reply(prepare_import_target(target), write_prepared_import_target_json);
}

Result<std::string> import_target_command(CommandCall& call) {
  // Read by the same deserializer as in prepare_import_target_command, so both commands accept the
  // same request shape.
  MV_TRY_ASSIGN(ImportTarget target, call.args.record("request", deserialize_import_target));
  return import_target(*call.state, target, detail_form(call));
}

Result<std::string> import_project_command(CommandCall& call) {
  MV_TRY_ASSIGN(std::string root_path, call.args.text("rootPath"));
  return import_project(*call.state, root_path, detail_form(call));
}

Result<std::string> rescan_project_command(CommandCall& call) {
  MV_TRY_ASSIGN(std::string project_id, call.args.text("projectId"));
  // The flag may be left out: without "ifChanged" it is false and the rescan runs as
  // RescanWhen::Always. Only an explicit true selects Changed, and a value that is not a boolean
  // is an argument error.
  MV_TRY_ASSIGN(bool if_changed, call.args.optional_flag("ifChanged"));
  return reply(rescan_project(*call.state, project_id, if_changed ? RescanWhen::Changed : RescanWhen::Always),
               write_rescan_result_json);
}

Result<std::string> delete_project_command(CommandCall& call) {
  MV_TRY_ASSIGN(std::string project_id, call.args.text("projectId"));
  MV_TRY(delete_project(*call.state, project_id));
  // Success has no value to report, so the reply is the JSON literal null; a failed deletion has
  // already returned its error.
  return std::string("null");
}

Result<std::string> list_projects_command(CommandCall& call) {
  return reply(list_projects(*call.state), write_project_summaries_json);
}

Result<std::string> get_project_detail_command(CommandCall& call) {
  MV_TRY_ASSIGN(std::string project_id, call.args.text("projectId"));
  // Besides the state, this one also needs the application handle from the dispatch context.
  return get_project_detail(*call.state, call.context.app, project_id, detail_form(call));
}

Result<std::string> search_env_keys_command(CommandCall& call) {
  MV_TRY_ASSIGN(std::string query, call.args.text("query"));
  return reply(search_env_keys(*call.state, query), write_key_search_results_json);
}

Result<std::string> run_health_check_command(CommandCall& call) {
  MV_TRY_ASSIGN(std::string project_id, call.args.text("projectId"));
  // Returned directly because the check yields its reply text itself, while the git check below
  // goes through reply and a writer.
  return run_health_check(*call.state, project_id);
}

Result<std::string> run_git_safety_check_command(CommandCall& call) {
  MV_TRY_ASSIGN(std::string project_id, call.args.text("projectId"));
  return reply(run_git_safety_check(*call.state, project_id), write_git_findings_json);
}

}  // namespace mirovan
