#include "modules/projects/persist.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "modules/findings/findings.hpp"
#include "modules/projects/entry_rows.hpp"
#include "modules/projects/detail.hpp"
#include "modules/snapshots/snapshots.hpp"
#include "shared/clock.hpp"
#include "shared/crypto.hpp"
#include "shared/huge_pages.hpp"
#include "shared/ids.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

// One prepared statement run again with new parameters (which outlive the run).
template <class... Args>
Status rerun(Stmt& stmt, const Args&... args) {
  stmt.reset();
  MV_TRY(stmt.bind_borrowed(args...));
  return stmt.run();
}

Result<Stmt> prepare_delete_issues(Db& db) { return db.prepare("DELETE FROM parse_issues WHERE env_file_id = ?1"); }
Result<Stmt> prepare_insert_issue(Db& db) {
  return db.prepare(
      "INSERT INTO parse_issues (id, env_file_id, issue_type, line_number, message) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
}

// The statements of one scan, prepared once and run for every file, entry, issue and finding.
struct ScanStatements {
  Stmt upsert_file;
  Stmt upsert_unread_file;
  Stmt select_entries;
  EntryInsert upsert_entry;
  Stmt delete_entry;
  Stmt delete_issues;
  Stmt insert_issue;

  static Result<ScanStatements> prepare(Db& db) {
    ScanStatements s;
    MV_TRY_ASSIGN(s.upsert_file,
                  db.prepare("INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, "
                             "exists_on_disk, last_modified_at, created_at, updated_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, ?7) "
                             "ON CONFLICT(project_id, relative_path) DO UPDATE SET file_hash = excluded.file_hash, "
                             "exists_on_disk = excluded.exists_on_disk, last_modified_at = excluded.last_modified_at, "
                             "updated_at = excluded.updated_at"));
    // A file not read keeps its stored hash, modification time and entries: they still describe
    // the copy the last scan that read it stored. One seen first unread has no stored copy.
    MV_TRY_ASSIGN(s.upsert_unread_file,
                  db.prepare("INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, "
                             "exists_on_disk, last_modified_at, created_at, updated_at) "
                             "VALUES (?1, ?2, ?3, ?4, '', 1, NULL, ?5, ?5) "
                             "ON CONFLICT(project_id, relative_path) DO UPDATE SET exists_on_disk = 1"));
    MV_TRY_ASSIGN(s.select_entries, db.prepare("SELECT key_name, id FROM env_entries WHERE env_file_id = ?1"));
    MV_TRY_ASSIGN(s.upsert_entry, EntryInsert::prepare(db, ExistingEntry::Replace));
    MV_TRY_ASSIGN(s.delete_entry, db.prepare("DELETE FROM env_entries WHERE id = ?1"));
    MV_TRY_ASSIGN(s.delete_issues, prepare_delete_issues(db));
    MV_TRY_ASSIGN(s.insert_issue, prepare_insert_issue(db));
    return s;
  }
};

Status replace_issues(Stmt& delete_issues, Stmt& insert_issue, const std::string& file_id,
                      const ParsedEnvFile& parsed) {
  MV_TRY(rerun(delete_issues, file_id));
  // A file of millions of blank lines has as many issues: their ids ascend like the findings'.
  AscendingIds issue_ids(parsed.issues.size());
  for (const ParseIssue& issue : parsed.issues) {
    const std::string id = issue_ids.next();
    MV_TRY(rerun(insert_issue, id, file_id, issue.issue_type, issue.line_number, issue.message));
  }
  return {};
}

Status persist_issues(ScanStatements& s, const std::string& file_id, const ScannedEnvFile& file) {
  return replace_issues(s.delete_issues, s.insert_issue, file_id, file.parsed);
}

Status persist_file(ScanStatements& s, RecordSealer& sealer, const std::string& project_id, const std::string& file_id,
                    const ScannedEnvFile& file, const std::string& now) {
  if (!file.read) {
    MV_TRY(rerun(s.upsert_unread_file, file_id, project_id, file.relative_path, file.environment_name, now));
    return persist_issues(s, file_id, file);
  }
  MV_TRY(rerun(s.upsert_file, file_id, project_id, file.relative_path, file.environment_name, file.file_hash,
               file.last_modified_at, now));

  s.select_entries.reset();
  MV_TRY(s.select_entries.bind(file_id));
  MV_TRY_ASSIGN(auto stored_pairs, collect_text_pairs(s.select_entries));
  std::map<std::string, std::string, std::less<>> stored(std::make_move_iterator(stored_pairs.begin()),
                                                         std::make_move_iterator(stored_pairs.end()));

  // A key on several lines matches one row: the last line wins, the first id made stays.
  std::unordered_map<std::string_view, std::string> ids;  // keys point into file.parsed
  for (const ParsedEntry& entry : file.parsed.entries) {
    auto found = ids.find(entry.key);
    if (found == ids.end()) {
      auto before = stored.find(entry.key);
      std::string id = before != stored.end() ? before->second : new_id();
      found = ids.emplace(entry.key, std::move(id)).first;
    }
    const std::string& entry_id = found->second;
    MV_TRY_ASSIGN(EncryptedRecord sealed, sealer.seal(entry.value, entry_aad(project_id, file_id, entry.key)));
    MV_TRY(s.upsert_entry.run(entry_id, file_id, entry.key, {sealed, entry.is_empty, entry.is_placeholder},
                              static_cast<std::int64_t>(entry.line_number), now));
  }
  for (const auto& [stored_key, stored_id] : stored) {
    if (ids.count(stored_key) == 0) MV_TRY(rerun(s.delete_entry, stored_id));
  }
  return persist_issues(s, file_id, file);
}

// Where a column of a stored row holds the text (or NULL) a new finding wants.
bool column_equals(sqlite3_stmt* stmt, int column, std::optional<std::string_view> value) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return !value;
  if (!value || sqlite3_column_type(stmt, column) != SQLITE_TEXT) return false;
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))) == *value;
}

// The project's health findings replaced by `listed`, each under a new id, as a delete and
// re-insert would leave them; stored rows are updated in place (paired in rowid order with the
// list, the rest deleted or inserted), which on a monorepo costs a fraction of touching the table
// and its three indexes twice. A row already holding its finding only gets the new id and time.
Status replace_health_findings(Db& db, const std::string& project_id, const std::vector<HealthFindingDraft>& listed,
                               const std::vector<const std::string*>& listed_file_ids, const std::string& now,
                               std::string* written_ids) {
  enum class Reuse : std::uint8_t { Renew, Rewrite };
  // One per stored row that a new finding takes, in rowid order: a first import has none, and a
  // monorepo's list is hundreds of thousands long, whose fresh pages each cost a fault.
  std::vector<std::pair<std::int64_t, Reuse>> partners;
  std::vector<std::int64_t> surplus;  // stored rows no new finding takes
  std::string message;                // one finding's, put together where it is compared or written
  {
    MV_TRY_ASSIGN(Stmt select, db.prepare("SELECT rowid, env_file_id, key_name, severity, finding_type, message "
                                          "FROM health_findings WHERE project_id = ?1 ORDER BY rowid"));
    MV_TRY(select.bind(project_id));
    sqlite3_stmt* row = select.get();
    for (std::size_t i = 0;; ++i) {
      MV_TRY_ASSIGN(bool more, select.step());
      if (!more) break;
      const std::int64_t rowid = sqlite3_column_int64(row, 0);
      if (i >= listed.size()) {
        surplus.push_back(rowid);
        continue;
      }
      if (partners.empty()) partners.reserve(listed.size());
      const HealthFindingDraft& f = listed[i];
      message.clear();
      f.append_message(message);
      const std::string* file_id = listed_file_ids[i];
      const bool same = column_equals(row, 1, file_id ? std::optional<std::string_view>(*file_id) : std::nullopt) &&
                        column_equals(row, 2, f.key_name()) && column_equals(row, 3, f.severity()) &&
                        column_equals(row, 4, f.finding_type()) && column_equals(row, 5, message);
      partners.emplace_back(rowid, same ? Reuse::Renew : Reuse::Rewrite);
    }
  }

  MV_TRY_ASSIGN(Stmt renew, db.prepare("UPDATE health_findings SET id = ?1, created_at = ?2 WHERE rowid = ?3"));
  MV_TRY_ASSIGN(Stmt rewrite, db.prepare("UPDATE health_findings SET id = ?1, env_file_id = ?2, key_name = ?3, "
                                         "severity = ?4, finding_type = ?5, message = ?6, created_at = ?7 "
                                         "WHERE rowid = ?8"));
  MV_TRY_ASSIGN(Stmt insert, db.prepare("INSERT INTO health_findings (id, project_id, env_file_id, key_name, "
                                        "severity, finding_type, message, created_at) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  // The fresh ids go to the findings in ascending order. The rows are visited in rowid order, so
  // the primary-key index then takes its new keys (and, from the second scan on, drops its old
  // ones) front to back instead of at random, so each index page is met once, not once a row.
  // Each id is written where the caller keeps them (sized once, so bound in place), else into
  // one small buffer.
  AscendingIds ids(listed.size());
  constexpr std::size_t kIdLength = StoredHealth::kIdLength;
  char own_id[kIdLength];
  if (written_ids != nullptr) {
    written_ids->clear();
    written_ids->reserve(listed.size() * kIdLength);
    ask_for_huge_pages(*written_ids);
    written_ids->resize(listed.size() * kIdLength);
  }
  for (std::size_t i = 0; i < listed.size(); ++i) {
    char* id_at = written_ids != nullptr ? written_ids->data() + i * kIdLength : own_id;
    ids.next_into(id_at);
    const std::string_view id(id_at, kIdLength);
    const HealthFindingDraft& f = listed[i];
    const std::string* file_id = listed_file_ids[i];
    const bool partnered = i < partners.size();
    if (partnered && partners[i].second == Reuse::Renew) {
      MV_TRY(rerun(renew, id, now, partners[i].first));
      continue;
    }
    message.clear();
    f.append_message(message);
    if (partnered) {
      MV_TRY(
          rerun(rewrite, id, file_id, f.key_name(), f.severity(), f.finding_type(), message, now, partners[i].first));
    } else {
      MV_TRY(rerun(insert, id, project_id, file_id, f.key_name(), f.severity(), f.finding_type(), message, now));
    }
  }
  if (!surplus.empty()) {
    MV_TRY_ASSIGN(Stmt remove, db.prepare("DELETE FROM health_findings WHERE rowid = ?1"));
    for (std::int64_t rowid : surplus) MV_TRY(rerun(remove, rowid));
  }
  return {};
}

Status persist_findings(Db& db, const std::string& project_id, std::vector<HealthFindingDraft> health_findings,
                        GitFindingsQuery& git_query, const std::unordered_map<std::string, std::string>& file_ids,
                        const std::string& now, StoredHealth* stored) {
  auto id_of = [&file_ids](const std::string& path) -> const std::string* {
    auto found = file_ids.find(path);
    return found == file_ids.end() ? nullptr : &found->second;
  };

  // Each file's findings come together in the list, so one look-up serves a run of them.
  std::vector<const std::string*> health_file_ids;
  health_file_ids.reserve(health_findings.size());
  ask_for_huge_pages(health_file_ids);
  const std::string* last_path = nullptr;
  const std::string* last_id = nullptr;
  for (const HealthFindingDraft& finding : health_findings) {
    if (finding.relative_path != last_path) {
      last_path = finding.relative_path;
      last_id = last_path ? id_of(*last_path) : nullptr;
    }
    health_file_ids.push_back(last_id);
  }
  std::string ids;
  MV_TRY(replace_health_findings(db, project_id, health_findings, health_file_ids, now,
                                 stored != nullptr ? &ids : nullptr));
  if (stored != nullptr) {
    stored->findings = std::move(health_findings);
    stored->env_file_ids = std::move(health_file_ids);
    stored->ids = std::move(ids);
    // A duplicate's message is its parse issue's, which the caller may drop.
    for (HealthFindingDraft& finding : stored->findings) {
      if (finding.kind == HealthKind::Duplicate) finding.text = stored->messages.emplace_back(finding.text);
    }
  }

  const std::vector<GitFindingDraft> git_findings = git_query.finish();
  MV_TRY(execute(db, "DELETE FROM git_findings WHERE project_id = ?1", project_id));
  MV_TRY_ASSIGN(Stmt insert_git,
                db.prepare("INSERT INTO git_findings (id, project_id, env_file_id, severity, finding_type, "
                           "message, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  for (const GitFindingDraft& finding : git_findings) {
    const std::string* file_id = id_of(finding.relative_path);
    if (file_id == nullptr) continue;
    MV_TRY(rerun(insert_git, new_id(), project_id, *file_id, finding.severity, finding.finding_type, finding.message,
                 now));
  }
  return {};
}

}  // namespace

Result<std::map<std::string, StoredFile>> load_stored_files(Db& db, const std::string& project_id) {
  // A file that was not read has that one issue, so its first issue tells: one index step each.
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT relative_path, id, file_hash, (exists_on_disk = 0 AND file_hash = ''), "
                                      "(SELECT CASE WHEN issue_type = ?2 THEN message END FROM parse_issues "
                                      "WHERE env_file_id = env_files.id ORDER BY rowid LIMIT 1) "
                                      "FROM env_files WHERE project_id = ?1"));
  MV_TRY(stmt.bind(project_id, kNotReadIssueType));
  std::map<std::string, StoredFile> files;
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return files;
    MV_TRY_ASSIGN(std::string path, stmt.text(0));
    StoredFile& file = files[std::move(path)];
    MV_TRY_ASSIGN(file.id, stmt.text(1));
    MV_TRY_ASSIGN(file.hash, stmt.text(2));
    MV_TRY_ASSIGN(file.from_bundle, stmt.flag(3));
    MV_TRY_ASSIGN(file.not_read, stmt.optional_text(4));
  }
}

std::string project_name_for_root(std::string_view root) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= root.size()) {
    std::size_t slash = root.find('/', start);
    if (slash == std::string_view::npos) slash = root.size();
    std::string_view part = root.substr(start, slash - start);
    if (!part.empty() && part != ".") last = part;
    start = slash + 1;
  }
  if (last.empty() || last == ".." || !is_valid_utf8(last)) return "Project";
  return std::string(last);
}

Status persist_scan(Db& db, std::string_view key, const std::string& root, const std::string& project_id,
                    const ProjectScan& scan, StoredHealth* stored_health) {
  // git over a large index takes a good part of a scan: its run starts now and is collected
  // after the writes of files, entries and health findings, which go on meanwhile on this thread.
  GitFindingsQuery git_findings(root, scan);
  const std::vector<ScannedEnvFile>& files = scan.files;

  const std::string now = now_rfc3339();
  MV_TRY(
      execute(db,
              "INSERT INTO projects (id, name, root_path, created_at, imported_at, last_scanned_at) "
              "VALUES (?1, ?2, ?3, ?4, ?4, ?4) "
              "ON CONFLICT(root_path) DO UPDATE SET name = excluded.name, last_scanned_at = excluded.last_scanned_at",
              project_id, project_name_for_root(root), root, now));

  MV_TRY_ASSIGN(auto stored, load_stored_files(db, project_id));
  MV_TRY_ASSIGN(ScanStatements statements, ScanStatements::prepare(db));

  std::unordered_map<std::string, std::string> file_ids;
  RecordSealer sealer(key);
  for (const ScannedEnvFile& file : files) {
    auto before = stored.find(file.relative_path);
    std::string id = before != stored.end() ? before->second.id : new_id();
    auto [slot, inserted] = file_ids.emplace(file.relative_path, id);
    if (!inserted) id = slot->second;  // two scanned files with one path share one row
    MV_TRY(persist_file(statements, sealer, project_id, id, file, now));
  }

  MV_TRY_ASSIGN(Stmt delete_file, db.prepare("DELETE FROM env_files WHERE id = ?1"));
  for (const auto& [path, file] : stored) {
    if (file_ids.count(path) != 0 || file.from_bundle) continue;
    MV_TRY(rerun(delete_file, file.id));
  }

  MV_TRY(persist_findings(db, project_id, compute_health_findings(files), git_findings, file_ids, now, stored_health));
  // The answer's findings name their files by these ids; the map's nodes stay where they are.
  if (stored_health != nullptr) stored_health->file_ids = std::move(file_ids);

  return execute(db,
                 "INSERT INTO scan_events (id, project_id, status, message, created_at) "
                 "VALUES (?1, ?2, 'success', ?3, ?4)",
                 new_id(), project_id, "Scanned " + std::to_string(files.size()) + " env files", now);
}

Status keep_stored_replaced_files(Db& db, const std::string& project_id, ProjectScan& scan) {
  if (scan.not_files.empty()) return {};
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT 1 FROM env_files WHERE project_id = ?1 AND relative_path = ?2"));
  std::set<std::string> stored;
  for (const ScannedEnvFile& entry : scan.not_files) {
    stmt.reset();
    MV_TRY(stmt.bind(project_id, entry.relative_path));
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (row) stored.insert(entry.relative_path);
  }
  keep_replaced_files(scan, [&stored](const std::string& path) { return stored.count(path) != 0; });
  return {};
}

Status sync_project_after_write(Db& db, std::string_view key, const std::string& project_id, const std::string& root,
                                const std::string& reason) {
  MV_TRY_ASSIGN(ProjectScan scan, scan_project_folder(root));
  MV_TRY(keep_stored_replaced_files(db, project_id, scan));
  MV_TRY(persist_scan(db, key, root, project_id, scan));
  return create_snapshot(db, key, project_id, std::nullopt, reason);
}

Status store_parse_issues(Db& db, const std::string& env_file_id, const ParsedEnvFile& parsed) {
  MV_TRY_ASSIGN(Stmt delete_issues, prepare_delete_issues(db));
  MV_TRY_ASSIGN(Stmt insert_issue, prepare_insert_issue(db));
  return replace_issues(delete_issues, insert_issue, env_file_id, parsed);
}

namespace {

// One of the project's files as its findings see it.
struct FindingsFile {
  std::string id;
  std::string relative_path;
  bool counted = false;  // on disk and read by the last scan, or just written
};

Result<std::vector<FindingsFile>> load_findings_files(Db& db, const std::string& project_id,
                                                      const std::string& written_id, bool text_written) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id, relative_path, exists_on_disk, "
                                      "(SELECT issue_type = ?2 FROM parse_issues WHERE env_file_id = env_files.id "
                                      "ORDER BY rowid LIMIT 1) "
                                      "FROM env_files WHERE project_id = ?1 ORDER BY relative_path"));
  MV_TRY(stmt.bind(project_id, kNotReadIssueType));
  std::vector<FindingsFile> files;
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return files;
    FindingsFile& file = files.emplace_back();
    MV_TRY_ASSIGN(file.id, stmt.text(0));
    MV_TRY_ASSIGN(file.relative_path, stmt.text(1));
    MV_TRY_ASSIGN(const bool on_disk, stmt.flag(2));
    const bool not_read = sqlite3_column_type(stmt.get(), 3) != SQLITE_NULL && sqlite3_column_int(stmt.get(), 3) == 1;
    // A scan lists only the files it finds, and finds nothing in one it did not read.
    file.counted = (file.id == written_id && text_written) || (on_disk && !not_read);
  }
}

// A finding's row as the comparison keys it: file, key (or none), type and message.
std::string finding_key(std::string_view env_file_id, std::optional<std::string_view> key_name,
                        std::string_view finding_type, std::string_view message) {
  std::string out;
  out.reserve(env_file_id.size() + (key_name ? key_name->size() : 0) + finding_type.size() + message.size() + 4);
  out.append(env_file_id).push_back('\0');
  if (key_name) out.append("=").append(*key_name);
  out.push_back('\0');
  out.append(finding_type).push_back('\0');
  out.append(message);
  return out;
}

bool is_line_finding(std::string_view finding_type) {
  return finding_type == "empty" || finding_type == "placeholder" || finding_type == "duplicate";
}

}  // namespace

Status refresh_health_findings(Db& db, const std::string& project_id, const ChangedRows& changed) {
  MV_TRY_ASSIGN(const std::vector<FindingsFile> files,
                load_findings_files(db, project_id, changed.env_file_id, changed.written != nullptr));
  const FindingsFile* target = nullptr;
  for (const FindingsFile& file : files) {
    if (file.id == changed.env_file_id) target = &file;
  }
  if (target == nullptr || !target->counted) return {};
  // The missing and extra keys of the other files follow the example files' keys alone.
  const bool all_files = is_example_file(target->relative_path);

  MV_TRY_ASSIGN(Stmt select_keys, db.prepare("SELECT DISTINCT key_name FROM env_entries WHERE env_file_id = ?1"));
  std::deque<std::string> kept_texts;
  auto stored_keys = [&](const FindingsFile& file) -> Result<std::vector<std::string_view>> {
    select_keys.reset();
    MV_TRY(select_keys.bind(file.id));
    std::vector<std::string_view> keys;
    while (true) {
      MV_TRY_ASSIGN(bool row, select_keys.step());
      if (!row) return keys;
      MV_TRY_ASSIGN(std::string_view key, select_keys.text_view(0));
      keys.push_back(kept_texts.emplace_back(key));
    }
  };

  // What a scan would list for the files the change bears on.
  std::vector<HealthFindingDraft> listed;
  if (changed.written != nullptr) {
    append_line_findings(listed, target->relative_path, *changed.written);
  } else if (changed.added != nullptr) {
    ParsedEnvFile added;
    added.entries = *changed.added;
    append_line_findings(listed, target->relative_path, added);
  }
  HealthKeySets key_sets;
  for (const FindingsFile& file : files) {
    if (!file.counted || (!all_files && &file != target && !is_example_file(file.relative_path))) continue;
    if (&file == target && changed.written != nullptr) {
      std::vector<std::string_view> keys;
      for (const ParsedEntry& entry : changed.written->entries) keys.push_back(entry.key);
      key_sets.add(file.relative_path, std::move(keys));
    } else {
      MV_TRY_ASSIGN(std::vector<std::string_view> keys, stored_keys(file));
      key_sets.add(file.relative_path, std::move(keys));
    }
  }
  append_key_findings(listed, key_sets);

  // The stored rows that stand for the same findings: the target's (its line findings only when
  // its text was written), and the missing and extra keys of the files measured again.
  std::unordered_map<const std::string*, const std::string*> id_of_path;
  for (const FindingsFile& file : files) id_of_path.emplace(&file.relative_path, &file.id);
  std::unordered_map<std::string, std::vector<std::int64_t>> stored;
  // Without a text, the target's own line findings stay, but for keys it no longer has.
  std::unordered_set<std::string_view> target_keys;
  if (changed.written == nullptr) {
    MV_TRY_ASSIGN(const std::vector<std::string_view> keys, stored_keys(*target));
    target_keys.insert(keys.begin(), keys.end());
  }
  {
    MV_TRY_ASSIGN(Stmt select, db.prepare(all_files ? "SELECT rowid, env_file_id, key_name, finding_type, message "
                                                      "FROM health_findings WHERE project_id = ?1 ORDER BY rowid"
                                                    : "SELECT rowid, env_file_id, key_name, finding_type, message "
                                                      "FROM health_findings WHERE env_file_id = ?1 ORDER BY rowid"));
    MV_TRY(select.bind(all_files ? project_id : changed.env_file_id));
    while (true) {
      MV_TRY_ASSIGN(bool row, select.step());
      if (!row) break;
      MV_TRY_ASSIGN(std::optional<std::string_view> file_id, select.optional_text_view(1));
      MV_TRY_ASSIGN(std::optional<std::string_view> key_name, select.optional_text_view(2));
      MV_TRY_ASSIGN(std::string_view finding_type, select.text_view(3));
      MV_TRY_ASSIGN(std::string_view message, select.text_view(4));
      const bool own = file_id && *file_id == changed.env_file_id;
      if (is_line_finding(finding_type)) {
        if (!own) continue;
        const bool key_gone = key_name && !target_keys.contains(*key_name);
        if (changed.written == nullptr && !key_gone) continue;
      }
      MV_TRY_ASSIGN(std::int64_t rowid, select.integer(0));
      stored[finding_key(file_id.value_or(""), key_name, finding_type, message)].push_back(rowid);
    }
  }

  // A finding already stored keeps its row; the others are written anew, the rest removed.
  MV_TRY_ASSIGN(Stmt insert, db.prepare("INSERT INTO health_findings (id, project_id, env_file_id, key_name, "
                                        "severity, finding_type, message, created_at) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  const std::string now = now_rfc3339();
  std::string message;
  for (const HealthFindingDraft& finding : listed) {
    message.clear();
    finding.append_message(message);
    const std::string& file_id = *id_of_path.at(finding.relative_path);
    auto found = stored.find(finding_key(file_id, finding.key_name(), finding.finding_type(), message));
    if (found != stored.end() && !found->second.empty()) {
      found->second.pop_back();
      continue;
    }
    MV_TRY(rerun(insert, new_id(), project_id, file_id, finding.key_name(), finding.severity(), finding.finding_type(),
                 message, now));
  }
  MV_TRY_ASSIGN(Stmt remove, db.prepare("DELETE FROM health_findings WHERE rowid = ?1"));
  for (const auto& [text, rowids] : stored) {
    for (const std::int64_t rowid : rowids) MV_TRY(rerun(remove, rowid));
  }
  return {};
}

}  // namespace mirovan
