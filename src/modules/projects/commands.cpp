/*
 * Carries out the project commands on the application state's one database connection, holding
 * `db_lock` while it is used. Imports and rescans need the unlocked key, and deletion asks for it
 * too; the lists, the search and the stored findings do without. A rescan loads the stored files,
 * scans the folder, sorts the paths into the lists of a `RescanResult` and then stores the scan,
 * so its reply describes the state before its own writes. The writers at the end turn results into
 * JSON appended to the caller's string.
 */
#include "modules/projects/commands.hpp"

#include "modules/watcher/watch_slot.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <mutex>
#include <set>

#include "modules/findings/findings.hpp"
#include "modules/projects/detail.hpp"
#include "modules/projects/persist.hpp"
#include "modules/scanner/scanner.hpp"
#include "modules/snapshots/snapshots.hpp"
#include "modules/workspace/trusted_device.hpp"
#include "modules/workspace/workspace_key.hpp"
#include "shared/json_writer.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

// An empty result of the query is an error here, so a caller never takes a missing project for one
// with an empty root.
Result<std::string> load_root_path(Db& db, const std::string& project_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT root_path FROM projects WHERE id = ?1"));
  MV_TRY(stmt.bind(project_id));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return AppError::not_found("project");
  return stmt.text(0);
}

// A file not read is unchanged while the stored file was not read for the same reason: nothing
// new can be stored of it. A file read again after it was not is modified, whatever its hash.
bool unchanged_since(const StoredFile& stored, const ScannedEnvFile& file) {
  // An unread file must carry at least one issue, since the first one's message is its reason. A
  // file stored as unreadable for one reason and now unreadable for another therefore counts as
  // modified.
  if (!file.read) return stored.not_read && *stored.not_read == file.parsed.issues.front().message;
  return !stored.not_read && stored.hash == file.file_hash;
}

// Added, modified and unchanged paths keep the order of `files`; removed ones come in the map's
// byte order. With a, b and c stored, c from a bundle, and a scan that finds a with its old hash
// and a new d, the result is a unchanged, d added, b removed and c in no list.
RescanResult classify_scan(const std::vector<ScannedEnvFile>& files, const std::map<std::string, StoredFile>& stored) {
  RescanResult result;
  // The views point into `files`, which outlives the set, so no path is copied.
  std::set<std::string_view> seen;
  for (const ScannedEnvFile& file : files) {
    seen.insert(file.relative_path);
    auto before = stored.find(file.relative_path);
    if (before == stored.end()) {
      result.added.push_back(file.relative_path);
    } else if (unchanged_since(before->second, file)) {
      result.unchanged.push_back(file.relative_path);
    } else {
      result.modified.push_back(file.relative_path);
    }
  }
  for (const auto& [path, file] : stored) {
    // A stored file that came from a bundle is not reported when the folder lacks it, so its
    // absence alone never makes a rescan count as a change.
    if (seen.count(path) == 0 && !file.from_bundle) result.removed.push_back(path);
  }
  return result;
}

bool changes_files(const RescanResult& result) {
  return !result.added.empty() || !result.modified.empty() || !result.removed.empty();
}

// Whether the git rules give for `scan` the findings stored for the project, in any order.
Result<bool> git_findings_match(Db& db, const std::string& root, const std::string& project_id,
                                const ProjectScan& scan) {
  using Finding = std::tuple<std::string, std::string, std::string, std::string>;
  std::vector<Finding> computed;
  for (GitFindingDraft& f : compute_git_findings(root, scan)) {
    computed.emplace_back(std::move(f.relative_path), std::move(f.severity), std::move(f.finding_type),
                          std::move(f.message));
  }
  // Computed findings know their file by path and stored ones by id, so the join brings the path
  // back. Finding ids stay out of the comparison.
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT ef.relative_path, g.severity, g.finding_type, g.message "
                                      "FROM git_findings g JOIN env_files ef ON ef.id = g.env_file_id "
                                      "WHERE g.project_id = ?1"));
  MV_TRY(stmt.bind(project_id));
  std::vector<Finding> stored;
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    Finding& f = stored.emplace_back();
    MV_TRY_ASSIGN(std::get<0>(f), stmt.text(0));
    MV_TRY_ASSIGN(std::get<1>(f), stmt.text(1));
    MV_TRY_ASSIGN(std::get<2>(f), stmt.text(2));
    MV_TRY_ASSIGN(std::get<3>(f), stmt.text(3));
  }
  // Sorting both sides makes the comparison independent of order but not of number: one computed
  // finding against two equal stored ones is a difference.
  std::sort(computed.begin(), computed.end());
  std::sort(stored.begin(), stored.end());
  return computed == stored;
}

}  // namespace

Result<PreparedImportTarget> prepare_import_target(const ImportTarget& target) { return resolve_import_target(target); }

Result<std::string> import_target(AppState& state, const ImportTarget& target, DetailForm form) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard db_guard(state.db_lock);
  return import_target_core(state.db, key.view(), target, form);
}

// A root that is already a project gives its stored detail, with no new scan; only an unknown root
// goes through the initial import. The lookup uses the canonical path, not the argument as given.
Result<std::string> import_project(AppState& state, const std::string& root_path, DetailForm form) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard db_guard(state.db_lock);
  MV_TRY_ASSIGN(std::string canonical, canonical_path(root_path));
  struct stat info {};
  // `stat` follows symbolic links, so what counts is the link's target. A path that can't be
  // examined gets the same message as one that is no folder.
  if (::stat(canonical.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return AppError::message("project path is not a folder");
  }
  MV_TRY_ASSIGN(std::string root, path_to_utf8_string(canonical));
  MV_TRY_ASSIGN(auto known_id, find_project_id_by_root(state.db, root));
  if (known_id) return load_project_detail_json(state.db, *known_id, form);
  return initial_import(state.db, key.view(), root, form);
}

// Unlike the other commands that use the key, this one doesn't ask for an unlocked workspace,
// because it obtains the key itself. That happens under `db_lock`, as it works on the database.
Result<std::string> create_workspace_and_import(AppState& state, CreateWorkspaceAndImportRequest request,
                                                DetailForm form) {
  if (is_blank(request.passphrase)) return AppError::message("passphrase is required to encrypt imported secrets");
  std::lock_guard db_guard(state.db_lock);
  MV_TRY_ASSIGN(SecretBytes key, unlock_or_initialize_workspace(state.db, request.passphrase));
  // The key goes into the state before the import runs; put after it, a failed import would leave
  // the workspace locked.
  put_master_key(state, key);
  MV_TRY_ASSIGN(std::string reply, import_target_core(state.db, key.view(), request.target, form));
  // Comes last so that a failed import returns before the device is trusted. A failure here is
  // returned in place of the import's reply.
  if (request.trust_device) MV_TRY(store_trusted_passphrase(request.passphrase));
  return reply;
}

Result<RescanResult> rescan_project(AppState& state, const std::string& project_id, RescanWhen when) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard db_guard(state.db_lock);
  Db& db = state.db;
  return with_transaction(db, [&]() -> Result<RescanResult> {
    MV_TRY_ASSIGN(std::string root, load_root_path(db, project_id));
    MV_TRY_ASSIGN(ProjectScan scan, scan_project_folder(root));
    // Must be loaded before `persist_scan`: read afterwards, the hashes would be those of this
    // very scan and no change would show.
    MV_TRY_ASSIGN(auto stored, load_stored_files(db, project_id));
    // Runs ahead of the classification so that the lists and the stored rows are made from the
    // same scan.
    keep_replaced_files(scan, [&stored](const std::string& path) { return stored.count(path) != 0; });
    RescanResult result = classify_scan(scan.files, stored);
    // `stored` starts as true and turns false only when neither the files nor the git findings
    // differ. The git rules are computed only when the files show no change, as a changed file
    // already decides it. Under `Always` the field stays unset.
    if (when == RescanWhen::Changed) {
      result.stored = true;
      if (!changes_files(result)) {
        MV_TRY_ASSIGN(bool same, git_findings_match(db, root, project_id, scan));
        if (same) {
          result.stored = false;
          // Leaves the transaction successfully with nothing written, so no snapshot is made
          // either.
          return result;
        }
      }
    }
    MV_TRY(persist_scan(db, key.view(), root, project_id, scan));
    // The snapshot is given the project's id, not the scan, so the new rows have to be in place
    // first.
    MV_TRY(create_snapshot(db, key.view(), project_id, std::nullopt, "Project rescan"));
    return result;
  });
}

// The key's value isn't used; asking for it makes a locked workspace refuse the deletion.
Status delete_project(AppState& state, const std::string& project_id) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard db_guard(state.db_lock);
  MV_TRY(execute(state.db, "DELETE FROM projects WHERE id = ?1", project_id));
  // `sqlite3_changes` counts the rows the last statement deleted itself, without those removed by
  // foreign key actions, so zero means no project had this id. No other statement may run on the
  // connection in between.
  if (sqlite3_changes(state.db.get()) == 0) return AppError::not_found("project");
  return {};
}

Result<std::vector<ProjectSummary>> list_projects(AppState& state) {
  std::lock_guard db_guard(state.db_lock);
  return load_project_summaries(state.db);
}

// The query " api_ " becomes "%api_%", which finds "API_KEY" but not "API", since "_" needs one
// more character; a blank query becomes "%%" and lists every key. An entry marked both empty and
// placeholder is reported as empty. `INDEXED BY` makes the statement fail to prepare if that index
// is missing, so renaming the index means changing this text.
Result<std::vector<KeySearchResult>> search_env_keys(AppState& state, const std::string& query) {
  std::string pattern = "%" + std::string(trim(query)) + "%";
  std::lock_guard db_guard(state.db_lock);
  // A pattern that starts with "%" can't seek, so every key is tested. The key-name index is the
  // smallest structure holding them, a fraction of the rows that SQLite would scan otherwise.
  MV_TRY_ASSIGN(Stmt stmt,
                state.db.prepare("SELECT p.id, p.name, ef.id, ef.relative_path, ee.key_name, ee.line_number, "
                                 "CASE WHEN ee.is_empty = 1 THEN 'empty' WHEN ee.is_placeholder = 1 THEN 'placeholder' "
                                 "ELSE 'present' END FROM env_entries ee INDEXED BY idx_env_entries_key_name "
                                 "JOIN env_files ef ON ef.id = ee.env_file_id JOIN projects p ON p.id = ef.project_id "
                                 "WHERE ee.key_name LIKE ?1 ORDER BY p.name, ef.relative_path, ee.key_name"));
  MV_TRY(stmt.bind(pattern));
  std::vector<KeySearchResult> results;
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return results;
    KeySearchResult r;
    MV_TRY_ASSIGN(r.project_id, stmt.text(0));
    MV_TRY_ASSIGN(r.project_name, stmt.text(1));
    MV_TRY_ASSIGN(r.env_file_id, stmt.text(2));
    MV_TRY_ASSIGN(r.relative_path, stmt.text(3));
    MV_TRY_ASSIGN(r.key_name, stmt.text(4));
    MV_TRY_ASSIGN(r.line_number, stmt.integer(5));
    MV_TRY_ASSIGN(r.status, stmt.text(6));
    results.push_back(std::move(r));
  }
}

Result<std::string> run_health_check(AppState& state, const std::string& project_id) {
  std::lock_guard db_guard(state.db_lock);
  return load_health_findings_json(state.db, project_id);
}

Result<std::vector<GitFinding>> run_git_safety_check(AppState& state, const std::string& project_id) {
  std::lock_guard db_guard(state.db_lock);
  return load_git_findings(state.db, project_id);
}

// An unknown project fails while the detail is loaded, before the watcher is touched.
// `watch_project` is called with `db_lock` still held.
Result<std::string> get_project_detail(AppState& state, const AppHandle& app, const std::string& project_id,
                                       DetailForm form) {
  std::lock_guard db_guard(state.db_lock);
  std::string reply;
  MV_TRY(append_project_detail_json(state.db, project_id, reply, nullptr, form));
  // Kept as a result instead of being passed to `MV_TRY`, so a root that can't be loaded only
  // skips the watching.
  auto root = load_root_path(state.db, project_id);
  if (root.ok()) watch_project(state, app, project_id, root.value());
  return reply;
}

void write_rescan_result_json(const RescanResult& result, std::string& out) {
  JsonWriter w(out);
  w.begin_object()
      .string_list_field("added", result.added)
      .string_list_field("modified", result.modified)
      .string_list_field("removed", result.removed)
      .string_list_field("unchanged", result.unchanged);
  // Tests whether the field is set, not its value: a rescan that stored nothing writes false, and
  // one that wasn't asked leaves the member out.
  if (result.stored) w.bool_field("stored", *result.stored);
  w.end_object();
}

void write_key_search_results_json(const std::vector<KeySearchResult>& results, std::string& out) {
  JsonWriter w(out);
  w.begin_array();
  for (const KeySearchResult& r : results) {
    w.begin_object()
        .string_field("project_id", r.project_id)
        .string_field("project_name", r.project_name)
        .string_field("env_file_id", r.env_file_id)
        .string_field("relative_path", r.relative_path)
        .string_field("key_name", r.key_name)
        .int_field("line_number", r.line_number)
        .string_field("status", r.status)
        .end_object();
  }
  w.end_array();
}

}  // namespace mirovan
