// The project commands. Each takes the application state and its decoded arguments and returns
// its reply: a record that the dispatcher writes (the writers below, or detail.hpp's), or the
// reply's JSON text itself (a detail, in the form the caller asked for, and the health findings);
// a failure becomes the error's display text. A command that needs the key copies it before it
// takes `db`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/projects/detail.hpp"
#include "modules/projects/import.hpp"
#include "modules/projects/records.hpp"
#include "modules/workspace/app_state.hpp"
#include "shared/events.hpp"
#include "shared/result.hpp"

namespace mirovan {

// Relative paths, each list in byte order.
struct RescanResult {
  std::vector<std::string> added;
  std::vector<std::string> modified;  // the stored hash differs (an empty stored hash always does)
  std::vector<std::string> removed;
  std::vector<std::string> unchanged;
  // Only for a rescan asked to store only a change: whether it stored one.
  std::optional<bool> stored;
};

struct KeySearchResult {
  std::string project_id;
  std::string project_name;
  std::string env_file_id;
  std::string relative_path;
  std::string key_name;
  std::int64_t line_number = 0;
  std::string status;  // "empty", "placeholder" or "present"
};

// Touches neither the state nor the database.
Result<PreparedImportTarget> prepare_import_target(const ImportTarget& target);
// The import result (import_target_core).
Result<std::string> import_target(AppState& state, const ImportTarget& target, DetailForm form = DetailForm::Full);
// The project's detail.
Result<std::string> import_project(AppState& state, const std::string& root_path, DetailForm form = DetailForm::Full);
// Creates (or unlocks) the workspace, imports the pick and optionally trusts this device; the
// import result. The workspace stays unlocked even when the import fails. The request's
// passphrase is wiped.
Result<std::string> create_workspace_and_import(AppState& state, CreateWorkspaceAndImportRequest request,
                                                DetailForm form = DetailForm::Full);

// Scans the stored root again and stores it with a "Project rescan" snapshot, all in one
// transaction; the reply compares the scan with the hashes stored before it. With
// RescanWhen::Changed the scan is stored only when it differs from what is stored: a file added,
// changed or removed, or other git findings (a .gitignore edited, a file committed). Opening a
// project asks so: an unchanged monorepo is then read, not resealed.
enum class RescanWhen { Always, Changed };
Result<RescanResult> rescan_project(AppState& state, const std::string& project_id,
                                    RescanWhen when = RescanWhen::Always);
// Removes the project with everything stored for it; nothing on disk is touched.
Status delete_project(AppState& state, const std::string& project_id);
Result<std::vector<ProjectSummary>> list_projects(AppState& state);
// Entries whose key is LIKE %query% (trimmed; ASCII case-insensitive; % and _ keep their meaning).
Result<std::vector<KeySearchResult>> search_env_keys(AppState& state, const std::string& query);
// The stored findings: the health list as its JSON text, the git list as records.
Result<std::string> run_health_check(AppState& state, const std::string& project_id);
Result<std::vector<GitFinding>> run_git_safety_check(AppState& state, const std::string& project_id);
// Works while locked.
// Loads the detail and makes the project the watched one; the detail is the reply whatever
// happens to the watcher.
Result<std::string> get_project_detail(AppState& state, const AppHandle& app, const std::string& project_id,
                                       DetailForm form = DetailForm::Full);

void write_rescan_result_json(const RescanResult& result, std::string& out);
void write_key_search_results_json(const std::vector<KeySearchResult>& results, std::string& out);

}  // namespace mirovan
