// Benchmark probes on the core library. Each mode runs one piece of the core `reps` times after a
// warm-up run and prints one JSON object: the times in milliseconds and what the piece produced,
// so that the runner can check it against the peer tool before comparing speed.
//
//   mirovan_bench scan ROOT REPS             scanner: paths, hashes and entry counts; timed in turn
//                                            with a walk that leaves the .gitignore files unread
//   mirovan_bench parse REPS FILE...         parser over files already in memory
//   mirovan_bench derive REPS                Argon2id key derivation
//   mirovan_bench git ROOT REPS              git check of the core, and git run once per file;
//                                            the files the core finds not covered by .gitignore
//   mirovan_bench breakdown ROOT REPS        scan, findings, git, sealing, snapshot in isolation
//   mirovan_bench e2e ROOT SEED WORK REPS CHANGED
//       import (a new database under WORK each time), no-change rescan, rescan after CHANGED
//       (a relative path) was rewritten; through the project commands, with the database on disk
//   mirovan_bench import ROOT SEED WORK      one import, for the peak-memory measure
//   mirovan_bench detail DATABASE REPS       get_project_detail's reply of its largest project
//   mirovan_bench blank-lines LINES SEED WORK [import-only|floor-only]
//       import of one env file of LINES blank lines, and the bare floor of its parse-issue rows
//   mirovan_bench queries WORK SEED REPS QUERY ROOT...
//       imports every ROOT, then get_project_detail of the first and search_env_keys; unlock
//   mirovan_bench reorder KEYS SEED WORK REPS
//       import of one env file of KEYS keys, then reorder_env_entries with one key moved and with
//       nothing moved, each through the dispatcher from the page's JSON text
#include <argon2.h>
#include <sys/mman.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "modules/findings/findings.hpp"
#include "modules/projects/commands.hpp"
#include "modules/projects/detail.hpp"
#include "modules/scanner/scanner.hpp"
#include "modules/workspace/commands.hpp"
#include "modules/workspace/database.hpp"
#include "platform/git_runner.hpp"
#include "shared/crypto.hpp"
#include "shared/env_parser.hpp"
#include "shared/error.hpp"
#include "shared/events.hpp"
#include "shared/ids.hpp"
#include "shared/json_reader.hpp"
#include "shared/json_writer.hpp"

namespace {

using namespace mirovan;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "mirovan_bench: %s\n", text.c_str());
  std::exit(2);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One warm-up call, then `reps` timed calls.
std::vector<double> timed(int reps, const std::function<void()>& body) {
  body();
  std::vector<double> times;
  for (int i = 0; i < reps; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(ms_since(start));
  }
  return times;
}

ProjectScan scan_or_die(const std::string& root, GitignoreReading gitignores = GitignoreReading::Read) {
  auto scanned = scan_project_folder(root, FolderOpenFault{}, gitignores);
  if (!scanned.ok()) die("scan failed: " + app_error_to_string(scanned.error()));
  return std::move(scanned.value());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The scan as the core runs it, and in turn the same walk without reading any .gitignore (the
// scan as it was before it read them), so a busy machine slows both alike.
int mode_scan(const std::string& root, int reps) {
  ProjectScan scan = scan_or_die(root);
  (void)scan_or_die(root, GitignoreReading::Skip);
  std::vector<double> times;
  std::vector<double> unread_times;
  for (int i = 0; i < reps; ++i) {
    auto start = Clock::now();
    scan = scan_or_die(root);
    times.push_back(ms_since(start));
    start = Clock::now();
    (void)scan_or_die(root, GitignoreReading::Skip);
    unread_times.push_back(ms_since(start));
  }
  Json out{{"times_ms", times},
           {"unread_gitignore_times_ms", unread_times},
           {"gitignores", scan.gitignores.size()},
           {"files", Json::array()}};
  for (const auto& f : scan.files) {
    out["files"].push_back({{"path", f.relative_path}, {"hash", f.file_hash}, {"entries", f.parsed.entries.size()}});
  }
  std::cout << out.dump() << "\n";
  return 0;
}

int mode_parse(int reps, const std::vector<std::string>& paths) {
  // Shared, as the scanner hands its buffer to the parser: no copy of the text is timed.
  std::vector<std::shared_ptr<const std::string>> texts;
  std::size_t bytes = 0;
  for (const auto& p : paths) {
    texts.push_back(std::make_shared<const std::string>(read_file(p)));
    bytes += texts.back()->size();
  }
  std::size_t entries = 0;
  const auto times = timed(reps, [&] {
    entries = 0;
    for (const auto& t : texts) entries += parse_env_text(t).entries.size();
  });
  std::cout << Json{{"times_ms", times}, {"bytes", bytes}, {"entries", entries}}.dump() << "\n";
  return 0;
}

constexpr std::string_view kBenchPassphrase = "correct horse battery staple";
constexpr std::string_view kBenchSalt = "AAECAwQFBgcICQoLDA0ODw==";  // bytes 0..15, as the bare probe uses

// The peer of unlocking: the bare libargon2 call with the workspace key's costs (Argon2id,
// version 0x13, 19,456 KiB, 2 passes, 1 lane, 32 bytes) on the same passphrase and salt. It runs
// in turn with our side, in the same process, so a busy machine slows both alike.
double bare_argon2_ms() {
  std::uint8_t salt[16];
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<std::uint8_t>(i);
  std::uint8_t out[32];
  const auto start = Clock::now();
  const int rc = argon2_hash(2, 19456, 1, kBenchPassphrase.data(), kBenchPassphrase.size(), salt, sizeof salt, out,
                             sizeof out, nullptr, 0, Argon2_id, ARGON2_VERSION_13);
  const double elapsed = ms_since(start);
  if (rc != ARGON2_OK) die(std::string("argon2: ") + argon2_error_message(rc));
  return elapsed;
}

int mode_derive(int reps) {
  std::vector<double> ours;
  std::vector<double> bare;
  for (int i = 0; i <= reps; ++i) {  // the first round warms up
    const auto start = Clock::now();
    auto key = derive_master_key(kBenchPassphrase, kBenchSalt);
    if (!key.ok()) die("derive failed");
    const double elapsed = ms_since(start);
    const double peer = bare_argon2_ms();
    if (i == 0) continue;
    ours.push_back(elapsed);
    bare.push_back(peer);
  }
  std::cout << Json{{"times_ms", ours}, {"bare_ms", bare}}.dump() << "\n";
  return 0;
}

int mode_git(const std::string& root, int reps) {
  const ProjectScan scan = scan_or_die(root);
  const std::vector<ScannedEnvFile>& files = scan.files;
  std::vector<std::string> core_tracked;
  std::vector<std::string> core_not_ignored;
  const auto core_times = timed(reps, [&] {
    core_tracked.clear();
    core_not_ignored.clear();
    for (const auto& f : compute_git_findings(root, scan)) {
      (f.finding_type == "tracked" ? core_tracked : core_not_ignored).push_back(f.relative_path);
    }
  });
  std::vector<std::string> per_file_tracked;
  const auto per_file_times = timed(reps, [&] {
    per_file_tracked.clear();
    for (const auto& f : files) {
      if (is_example_file(f.relative_path)) continue;
      if (git_tracks_path(root, f.relative_path)) per_file_tracked.push_back(f.relative_path);
    }
  });
  std::cout << Json{{"core_times_ms", core_times},          {"core_tracked", core_tracked},
                    {"core_not_ignored", core_not_ignored}, {"per_file_times_ms", per_file_times},
                    {"per_file_tracked", per_file_tracked}, {"files", files.size()}}
                   .dump()
            << "\n";
  return 0;
}

// The pieces of an import measured one by one on the same tree, with the same kind of work the
// core does for each: ids and entry AAD per value, one sealed record per value, one snapshot record.
int mode_breakdown(const std::string& root, int reps) {
  ProjectScan scan;
  const std::vector<ScannedEnvFile>& files = scan.files;
  Json out;
  out["scan_ms"] = timed(reps, [&] { scan = scan_or_die(root); });
  std::size_t entries = 0;
  for (const auto& f : files) entries += f.parsed.entries.size();
  std::size_t health = 0;
  out["health_ms"] = timed(reps, [&] { health = compute_health_findings(files).size(); });
  std::size_t git = 0;
  out["git_ms"] = timed(reps, [&] { git = compute_git_findings(root, scan).size(); });

  auto key = derive_master_key(kBenchPassphrase, kBenchSalt);
  if (!key.ok()) die("derive failed");
  const std::string project_id = new_id();
  std::vector<std::string> file_ids;
  for (std::size_t i = 0; i < files.size(); ++i) file_ids.push_back(new_id());
  out["sealing_ms"] = timed(reps, [&] {
    RecordSealer sealer(key.value().view());  // one per scan, as the core seals
    for (std::size_t i = 0; i < files.size(); ++i) {
      for (const auto& e : files[i].parsed.entries) {
        (void)new_id();
        auto sealed = sealer.seal(e.value, entry_aad(project_id, file_ids[i], e.key));
        if (!sealed.ok()) die("seal failed");
      }
    }
  });
  std::size_t payload_bytes = 0;
  out["snapshot_ms"] = timed(reps, [&] {
    std::string payload;
    JsonWriter w(payload);
    w.begin_object()
        .string_field("project_name", "mono")
        .string_field("root_path", root)
        .key("env_files")
        .begin_array();
    for (const auto& f : files) {
      w.begin_object().string_field("relative_path", f.relative_path).key("entries").begin_array();
      for (const auto& e : f.parsed.entries) {
        w.begin_object()
            .string_field("key_name", e.key)
            .string_field("value", e.value)
            .int_field("line_number", static_cast<std::int64_t>(e.line_number))
            .end_object();
      }
      w.end_array().end_object();
    }
    w.end_array().end_object();
    payload_bytes = payload.size();
    if (!encrypt_record(key.value().view(), payload, project_id).ok()) die("seal failed");
  });
  out["files"] = files.size();
  out["entries"] = entries;
  out["health_findings"] = health;
  out["git_findings"] = git;
  out["snapshot_payload_bytes"] = payload_bytes;
  std::cout << out.dump() << "\n";
  return 0;
}

template <typename T>
T ok_or_die(Result<T> result, const std::string& what) {
  if (!result.ok()) die(what + ": " + app_error_to_string(result.error()));
  return std::move(result.value());
}

// A fresh workspace database under `folder`, created and unlocked through the first import of
// the small `seed` folder, as the application's first run does.
std::unique_ptr<AppState> new_workspace(const std::string& folder, const std::string& seed) {
  std::filesystem::create_directories(folder);
  Db db = ok_or_die(open_database(folder + "/mirovan.sqlite3"), "open database");
  if (Status migrated = migrate_schema(db); !migrated.ok()) die("migrate: " + app_error_to_string(migrated.error()));
  auto state = std::make_unique<AppState>(std::move(db));
  CreateWorkspaceAndImportRequest request;
  request.target = {seed, ImportTargetKind::Folder};
  request.passphrase = std::string(kBenchPassphrase);
  ok_or_die(create_workspace_and_import(*state, std::move(request)), "create workspace");
  return state;
}

// The watcher that get_project_detail starts announces changes here; nobody listens.
class DiscardEvents final : public EventSink {
 public:
  Status emit(std::string_view, std::string_view) override { return {}; }
};
const AppHandle kNoWindow{std::make_shared<DiscardEvents>()};

// Rewrites through a new file and a rename, so hard-linked copies of the fixture keep their bytes.
void replace_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".bench-tmp";
  std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::rename(tmp, path);
}

void sql_or_die(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message != nullptr ? message : "?";
    sqlite3_free(message);
    die(std::string(sql) + ": " + text);
  }
}

// The floor under every scan of `root`: its health finding rows written with the bare SQLite API
// in its fastest form (one prepared insert, texts not copied, ids in ascending order, one
// transaction) into the workspace schema with the workspace pragmas, and nothing else of a scan.
// The rows are the import's own: the same project and file ids (UUIDs, as the core makes them),
// the same texts. Each side starts where the core's command does: the insert, as an import, into
// a new database holding only the project and its files; the delete+insert, as a rescan, into
// the database that holds the rows written before. Rounds are run in turn with the core's, so a
// busy machine weighs on both alike.
class FindingsFloor {
 public:
  FindingsFloor(const std::string& root, std::string folder)
      : folder_(std::move(folder)),
        files_(scan_or_die(root).files),
        findings_(compute_health_findings(files_)),
        project_id_(new_id()) {
    for (const auto& f : findings_) {
      if (f.relative_path && file_ids_.count(*f.relative_path) == 0) file_ids_[*f.relative_path] = new_id();
    }
  }
  ~FindingsFloor() { close(); }

  std::size_t findings() const { return findings_.size(); }

  // A new database, then the rows inserted into it.
  double insert_round() {
    open_new();
    sqlite3* h = db_.get();
    const auto start = Clock::now();
    sql_or_die(h, "BEGIN IMMEDIATE");
    write_all();
    sql_or_die(h, "COMMIT");
    return ms_since(start);
  }

  // The rows of the last round deleted and written again under new ids.
  double rewrite_round() {
    if (insert_ == nullptr) insert_round();
    sqlite3* h = db_.get();
    const auto start = Clock::now();
    sql_or_die(h, "BEGIN IMMEDIATE");
    const std::string remove = "DELETE FROM health_findings WHERE project_id = '" + project_id_ + "'";
    sql_or_die(h, remove.c_str());
    write_all();
    sql_or_die(h, "COMMIT");
    return ms_since(start);
  }

 private:
  void close() {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    db_ = Db();
    std::filesystem::remove_all(folder_);
  }

  void open_new() {
    close();
    std::filesystem::create_directories(folder_);
    db_ = ok_or_die(open_database(folder_ + "/floor.sqlite3"), "open database");
    sqlite3* h = db_.get();
    const std::string project =
        "INSERT INTO projects (id, name, root_path, created_at, imported_at, "
        "last_scanned_at) VALUES ('" +
        project_id_ + "', 'mono', '/mono', '" + std::string(kNow) + "', '" + std::string(kNow) + "', '" +
        std::string(kNow) + "')";
    sql_or_die(h, project.c_str());
    for (const auto& [path, id] : file_ids_) {
      const std::string sql =
          "INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, "
          "exists_on_disk, last_modified_at, created_at, updated_at) VALUES ('" +
          id + "', '" + project_id_ + "', 'f" + id + "', 'e', 'h', 1, NULL, 't', 't')";
      sql_or_die(h, sql.c_str());
    }
    if (sqlite3_prepare_v2(h,
                           "INSERT INTO health_findings (id, project_id, env_file_id, key_name, severity, "
                           "finding_type, message, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                           -1, &insert_, nullptr) != SQLITE_OK) {
      die("prepare insert");
    }
  }

  void write_all() {
    sqlite3_stmt* insert = insert_;
    auto text = [insert](int i, std::string_view v) {
      sqlite3_bind_text(insert, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    };
    AscendingIds ids(findings_.size());
    for (const auto& f : findings_) {
      const std::string id = ids.next();
      sqlite3_reset(insert);
      text(1, id);
      text(2, project_id_);
      if (f.relative_path)
        text(3, file_ids_[*f.relative_path]);
      else
        sqlite3_bind_null(insert, 3);
      if (const auto key = f.key_name())
        text(4, *key);
      else
        sqlite3_bind_null(insert, 4);
      text(5, f.severity());
      text(6, f.finding_type());
      message_.clear();
      f.append_message(message_);
      text(7, message_);
      text(8, kNow);
      if (sqlite3_step(insert) != SQLITE_DONE) die("insert finding");
    }
  }

  static constexpr std::string_view kNow = "2026-01-01T00:00:00.000000000Z";
  std::string folder_;
  std::vector<ScannedEnvFile> files_;  // the findings point into them
  std::vector<HealthFindingDraft> findings_;
  std::string message_;
  std::string project_id_;
  std::map<std::string, std::string> file_ids_;
  Db db_;
  sqlite3_stmt* insert_ = nullptr;
};

// The bare form of a detail reply: the same rows read with the bare SQLite API (statements
// prepared once, texts read in place) and written as the same JSON text with a plain escaper,
// with nothing of the core's checks. Both sides must write the same bytes.
void bare_json_text(std::string& out, sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
    out += "null";
    return;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  const std::string_view text(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
  append_valid_json_string(out, text);
}

void bare_row(std::string& out, sqlite3_stmt* stmt, const std::vector<std::pair<const char*, char>>& members) {
  out += '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += members[i].first;
    out += "\":";
    const int c = static_cast<int>(i);
    switch (members[i].second) {
      case 't': bare_json_text(out, stmt, c); break;
      case 'i': out += std::to_string(sqlite3_column_int64(stmt, c)); break;
      case 'b': out += sqlite3_column_int64(stmt, c) == 1 ? "true" : "false"; break;
    }
  }
  out += '}';
}

sqlite3_stmt* bare_prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) die(std::string("prepare: ") + sql);
  return stmt;
}

void bare_rows(std::string& out, sqlite3_stmt* stmt, const std::string& id,
               const std::vector<std::pair<const char*, char>>& members) {
  sqlite3_reset(stmt);
  sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
  out += '[';
  for (bool first = true; sqlite3_step(stmt) == SQLITE_ROW; first = false) {
    if (!first) out += ',';
    bare_row(out, stmt, members);
  }
  out += ']';
}

// The health rows in reply order (severity descending, type, key name with none first; ties in
// stored order), the plain way: each row written as its JSON object into one buffer as it is
// read, its sort fields copied into another, the positions put in order by a stable comparison
// sort, and the objects copied out in that order.
void bare_health_rows(std::string& out, sqlite3_stmt* stmt, const std::string& id) {
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  struct Row {
    Span object;
    Span severity;
    Span type;
    Span key;
    bool has_key = false;
  };
  sqlite3_reset(stmt);
  sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
  std::vector<Row> rows;
  std::string objects;
  std::string fields;
  auto keep = [stmt, &fields](int c) {
    const Span span{fields.size(), static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))};
    fields.append(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)), span.size);
    return span;
  };
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    Row row;
    row.object.at = objects.size();
    bare_row(objects, stmt,
             {{"id", 't'},
              {"project_id", 't'},
              {"env_file_id", 't'},
              {"key_name", 't'},
              {"severity", 't'},
              {"finding_type", 't'},
              {"message", 't'}});
    row.object.size = objects.size() - row.object.at;
    row.severity = keep(4);
    row.type = keep(5);
    row.has_key = sqlite3_column_type(stmt, 3) != SQLITE_NULL;
    if (row.has_key) row.key = keep(3);
    rows.push_back(row);
  }
  const std::string_view text(fields);
  auto view = [text](Span span) { return text.substr(span.at, span.size); };
  std::vector<std::uint32_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    const Row& a = rows[x];
    const Row& b = rows[y];
    if (int c = view(a.severity).compare(view(b.severity)); c != 0) return c > 0;
    if (int c = view(a.type).compare(view(b.type)); c != 0) return c < 0;
    if (!a.has_key || !b.has_key) return !a.has_key && b.has_key;
    return view(a.key) < view(b.key);
  });
  out += '[';
  for (std::size_t n = 0; n < order.size(); ++n) {
    if (n > 0) out += ',';
    const Span object = rows[order[n]].object;
    out.append(objects, object.at, object.size);
  }
  out += ']';
}

std::string bare_detail_reply(sqlite3* db, const std::string& project_id) {
  static sqlite3_stmt* summary = bare_prepare(
      db,
      "SELECT p.id, p.name, p.root_path, (SELECT COUNT(*) FROM env_files ef WHERE ef.project_id = p.id), "
      "(SELECT COUNT(*) FROM env_entries ee JOIN env_files ef ON ef.id = ee.env_file_id WHERE ef.project_id = p.id), "
      "(SELECT COUNT(*) FROM health_findings hf WHERE hf.project_id = p.id), p.last_scanned_at "
      "FROM projects p WHERE p.id = ?1");
  static sqlite3_stmt* files = bare_prepare(
      db,
      "SELECT id, relative_path, environment_name, file_hash, exists_on_disk, last_modified_at FROM env_files "
      "WHERE project_id = ?1 ORDER BY relative_path");
  static sqlite3_stmt* entries = bare_prepare(
      db,
      "SELECT id, env_file_id, key_name, CASE WHEN is_empty = 1 THEN 'empty' ELSE '********' END, NULL, "
      "is_secret, is_empty, is_placeholder, line_number, updated_at FROM env_entries WHERE env_file_id = ?1 "
      "ORDER BY line_number, key_name");
  static sqlite3_stmt* issues =
      bare_prepare(db,
                   "SELECT id, env_file_id, issue_type, line_number, message FROM parse_issues WHERE env_file_id = ?1 "
                   "ORDER BY rowid");
  static sqlite3_stmt* health =
      bare_prepare(db,
                   "SELECT id, project_id, env_file_id, key_name, severity, finding_type, message FROM health_findings "
                   "WHERE project_id = ?1 ORDER BY rowid");
  static sqlite3_stmt* git =
      bare_prepare(db,
                   "SELECT id, project_id, env_file_id, severity, finding_type, message FROM git_findings "
                   "WHERE project_id = ?1 ORDER BY severity DESC, finding_type");
  static sqlite3_stmt* snapshots = bare_prepare(
      db,
      "SELECT id, project_id, env_file_id, reason, created_at FROM version_snapshots WHERE project_id = ?1 "
      "ORDER BY created_at DESC");
  std::string out;
  sqlite3_reset(summary);
  sqlite3_bind_text(summary, 1, project_id.data(), static_cast<int>(project_id.size()), SQLITE_STATIC);
  if (sqlite3_step(summary) != SQLITE_ROW) die("bare detail: no project");
  // The text sized once, as the core does (it knows the row counts).
  out.reserve(4096 + static_cast<std::size_t>(sqlite3_column_int64(summary, 5)) * 320 +
              static_cast<std::size_t>(sqlite3_column_int64(summary, 4)) * 320 + (1u << 20));
  // On huge pages, as the core asks for its reply: the fastest bare form.
  constexpr std::uintptr_t kHuge = 2u << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + out.capacity()) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  out += "{\"project\":";
  bare_row(out, summary,
           {{"id", 't'},
            {"name", 't'},
            {"root_path", 't'},
            {"env_file_count", 'i'},
            {"key_count", 'i'},
            {"health_issue_count", 'i'},
            {"last_scanned_at", 't'}});
  out += ",\"env_files\":[";
  sqlite3_reset(files);
  sqlite3_bind_text(files, 1, project_id.data(), static_cast<int>(project_id.size()), SQLITE_STATIC);
  std::string file_id;
  for (bool first = true; sqlite3_step(files) == SQLITE_ROW; first = false) {
    if (!first) out += ',';
    bare_row(out, files,
             {{"id", 't'},
              {"relative_path", 't'},
              {"environment_name", 't'},
              {"file_hash", 't'},
              {"exists_on_disk", 'b'},
              {"last_modified_at", 't'}});
    out.pop_back();
    file_id.assign(reinterpret_cast<const char*>(sqlite3_column_text(files, 0)));
    out += ",\"entries\":";
    bare_rows(out, entries, file_id,
              {{"id", 't'},
               {"env_file_id", 't'},
               {"key_name", 't'},
               {"masked_value", 't'},
               {"value_preview", 't'},
               {"is_secret", 'b'},
               {"is_empty", 'b'},
               {"is_placeholder", 'b'},
               {"line_number", 'i'},
               {"updated_at", 't'}});
    out += ",\"parse_issues\":";
    bare_rows(out, issues, file_id,
              {{"id", 't'}, {"env_file_id", 't'}, {"issue_type", 't'}, {"line_number", 'i'}, {"message", 't'}});
    out += '}';
  }
  out += "],\"health\":";
  bare_health_rows(out, health, project_id);
  out += ",\"git\":";
  bare_rows(out, git, project_id,
            {{"id", 't'},
             {"project_id", 't'},
             {"env_file_id", 't'},
             {"severity", 't'},
             {"finding_type", 't'},
             {"message", 't'}});
  out += ",\"snapshots\":";
  bare_rows(out, snapshots, project_id,
            {{"id", 't'}, {"project_id", 't'}, {"env_file_id", 't'}, {"reason", 't'}, {"created_at", 't'}});
  out += '}';
  return out;
}

Json rescan_json(const RescanResult& r) {
  return {{"added", r.added}, {"modified", r.modified}, {"removed", r.removed}, {"unchanged", r.unchanged}};
}

int mode_e2e(const std::string& root, const std::string& seed, const std::string& work, int reps,
             const std::string& changed) {
  Json out;
  FindingsFloor floor(root, work + "/floor");
  std::vector<double> imports;
  std::vector<double> floor_inserts;
  std::unique_ptr<AppState> state;
  std::string reply;
  std::size_t reply_bytes = 0;
  for (int i = 0; i <= reps; ++i) {  // the first round warms the caches and is not counted
    state.reset();
    state = new_workspace(work + "/import" + std::to_string(i), seed);
    const auto start = Clock::now();
    reply = ok_or_die(import_project(*state, root), "import_project");
    const double imported = ms_since(start);
    reply_bytes = reply.size();
    reply = {};  // released before the floor runs, as the caller of a command would
    const double inserted = floor.insert_round();
    if (i == 0) continue;
    imports.push_back(imported);
    floor_inserts.push_back(inserted);
  }
  out["import_ms"] = imports;
  out["import_reply_bytes"] = reply_bytes;
  // What the import answers when asked again, read as the page reads it.
  Json detail = Json::parse(ok_or_die(import_project(*state, root), "import_project (again)"));
  std::size_t entries = 0;
  out["import_paths"] = Json::array();
  for (const auto& f : detail["env_files"]) {
    out["import_paths"].push_back(f["relative_path"]);
    entries += f["entries"].size();
  }
  out["import_entries"] = entries;
  out["import_findings"] = detail["health"].size();
  const std::string id = detail["project"]["id"];
  detail = {};

  RescanResult last;
  std::vector<double> rescans;
  std::vector<double> floor_rewrites;
  for (int i = 0; i <= reps; ++i) {
    const auto start = Clock::now();
    last = ok_or_die(rescan_project(*state, id), "rescan_project");
    reply.clear();
    write_rescan_result_json(last, reply);
    const double rescanned = ms_since(start);
    const double rewritten = floor.rewrite_round();
    if (i == 0) continue;
    rescans.push_back(rescanned);
    floor_rewrites.push_back(rewritten);
  }
  out["rescan_ms"] = rescans;
  out["rescan_last"] = rescan_json(last);

  const std::string path = root + "/" + changed;
  const std::string original = read_file(path);
  std::vector<double> changed_times;
  Json changed_results = Json::array();
  for (int i = 0; i < reps; ++i) {
    replace_file(path, original + "BENCH_TOUCH=" + std::to_string(i) + "\n");
    const auto start = Clock::now();
    last = ok_or_die(rescan_project(*state, id), "rescan_project");
    reply.clear();
    write_rescan_result_json(last, reply);
    changed_times.push_back(ms_since(start));
    changed_results.push_back(rescan_json(last)["modified"]);
  }
  replace_file(path, original);
  out["changed_ms"] = changed_times;
  out["changed_modified"] = changed_results;

  // get_project_detail as the dispatcher answers it (its reply text), in turn with the bare form
  // of reading the same rows and writing the same text. The first call also starts watching the
  // project folder; the first round warms up.
  std::vector<double> detail_times;
  std::vector<double> bare_times;
  std::string bare;
  for (int i = 0; i <= reps; ++i) {
    // Each side's text is released before the other side runs, and they take turns going first.
    reply = {};
    bare = {};
    double ours = 0;
    double theirs = 0;
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      if ((side + i) % 2 == 0) {
        reply = ok_or_die(get_project_detail(*state, kNoWindow, id), "get_project_detail");
        ours = ms_since(start);
      } else {
        bare = bare_detail_reply(state->db.get(), id);
        theirs = ms_since(start);
      }
    }
    if (i == 0) continue;
    detail_times.push_back(ours);
    bare_times.push_back(theirs);
  }
  out["detail_ms"] = detail_times;
  out["detail_bare_ms"] = bare_times;
  out["detail_reply_bytes"] = reply.size();
  out["detail_same_as_bare"] = reply == bare;
  state.reset();
  out["floor"] = {{"findings", floor.findings()}, {"insert_ms", floor_inserts}, {"rewrite_ms", floor_rewrites}};
  std::cout << out.dump() << "\n";
  return 0;
}

// get_project_detail's reply of the largest project of an existing workspace database, in turn
// with the bare form; for looking into the detail alone.
int mode_detail(const std::string& database, int reps) {
  Db db = ok_or_die(open_database(database), "open database");
  sqlite3_stmt* biggest = bare_prepare(db.get(),
                                       "SELECT project_id FROM health_findings GROUP BY project_id "
                                       "ORDER BY COUNT(*) DESC LIMIT 1");
  if (sqlite3_step(biggest) != SQLITE_ROW) die("no findings in " + database);
  const std::string id(reinterpret_cast<const char*>(sqlite3_column_text(biggest, 0)));
  sqlite3_finalize(biggest);
  std::vector<double> ours;
  std::vector<double> bare;
  std::string reply;
  std::string theirs;
  for (int i = 0; i <= reps; ++i) {
    reply = {};
    theirs = {};
    double a = 0;
    double b = 0;
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      if ((side + i) % 2 == 0) {
        reply = ok_or_die(load_project_detail_json(db, id), "load_project_detail_json");
        a = ms_since(start);
      } else {
        theirs = bare_detail_reply(db.get(), id);
        b = ms_since(start);
      }
    }
    if (i == 0) continue;
    ours.push_back(a);
    bare.push_back(b);
  }
  std::cout << Json{{"times_ms", ours}, {"bare_ms", bare}, {"bytes", reply.size()}, {"same", reply == theirs}}.dump()
            << "\n";
  return 0;
}

// The floor under a file's parse issues: the same rows written with the bare SQLite API in its
// fastest form (one prepared insert, ascending ids, one transaction) into the workspace schema.
// The rows are those of the import: the file's id is a row id of the same form as the scan's,
// bound like the others. `issue(i)` gives the i-th of `count` issues.
double issues_floor_ms(const std::string& folder, std::size_t count,
                       const std::function<ParseIssue(std::size_t)>& issue) {
  std::filesystem::create_directories(folder);
  Db db = ok_or_die(open_database(folder + "/floor.sqlite3"), "open database");
  sqlite3* h = db.get();
  const std::string file_id = new_id();
  sql_or_die(h,
             "INSERT INTO projects (id, name, root_path, created_at, imported_at, last_scanned_at) "
             "VALUES ('p', 'big', '/big', 't', 't', 't')");
  const std::string file_row =
      "INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, "
      "exists_on_disk, last_modified_at, created_at, updated_at) VALUES ('" +
      file_id + "', 'p', '.env', 'e', 'h', 1, NULL, 't', 't')";
  sql_or_die(h, file_row.c_str());
  sqlite3_stmt* insert = bare_prepare(h,
                                      "INSERT INTO parse_issues (id, env_file_id, issue_type, line_number, message) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5)");
  const auto start = Clock::now();
  sql_or_die(h, "BEGIN IMMEDIATE");
  AscendingIds ids(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ParseIssue row = issue(i);
    const std::string id = ids.next();
    sqlite3_reset(insert);
    sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, file_id.data(), static_cast<int>(file_id.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, row.issue_type.data(), static_cast<int>(row.issue_type.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(row.line_number));
    sqlite3_bind_text(insert, 5, row.message.data(), static_cast<int>(row.message.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) die("insert issue");
  }
  sql_or_die(h, "COMMIT");
  const double elapsed = ms_since(start);
  sqlite3_finalize(insert);
  return elapsed;
}

// One env file of LINES blank lines imported as a project (each line stores a parse issue), and
// the bare floor of writing those rows. "import-only": just the import, for its peak memory;
// "floor-only": just the floor, its rows made one at a time, for the peak memory of bare SQLite.
int mode_blank_lines(std::size_t lines, const std::string& seed, const std::string& work, const std::string& only) {
  if (only == "floor-only") {
    const double floor = issues_floor_ms(work + "/blank-floor-" + std::to_string(lines), lines, [](std::size_t i) {
      return ParseIssue{"blank", "Blank line", i + 1};
    });
    std::cout << Json{{"lines", lines}, {"floor_ms", floor}}.dump() << "\n";
    return 0;
  }
  const std::string root = work + "/blank-" + std::to_string(lines);
  std::filesystem::create_directories(root);
  std::ofstream(root + "/.env", std::ios::binary | std::ios::trunc) << std::string(lines, '\n');
  auto state = new_workspace(work + "/blank-home-" + std::to_string(lines), seed);
  const auto start = Clock::now();
  const std::string reply = ok_or_die(import_project(*state, root), "import_project");
  const double imported = ms_since(start);
  Json out{{"lines", lines}, {"import_ms", imported}, {"reply_bytes", reply.size()}};
  if (only != "import-only") {
    state.reset();
    const auto parsed = parse_env_text(std::string(lines, '\n'));
    out["issues"] = parsed.issues.size();
    out["floor_ms"] = issues_floor_ms(work + "/blank-floor-" + std::to_string(lines), parsed.issues.size(),
                                      [&parsed](std::size_t i) { return parsed.issues[i]; });
  }
  std::cout << out.dump() << "\n";
  return 0;
}

int mode_import(const std::string& root, const std::string& seed, const std::string& work) {
  auto state = new_workspace(work + "/import", seed);
  const std::string reply = ok_or_die(import_project(*state, root), "import_project");
  std::cout << Json{{"reply_bytes", reply.size()}}.dump() << "\n";
  return 0;
}

int mode_queries(const std::string& work, const std::string& seed, int reps, const std::string& query,
                 const std::vector<std::string>& roots) {
  auto state = new_workspace(work + "/queries", seed);
  std::vector<std::string> ids;
  for (const auto& root : roots) {
    ids.push_back(Json::parse(ok_or_die(import_project(*state, root), "import_project"))["project"]["id"]);
  }
  Json out;
  std::string reply;
  std::size_t entries = 0;
  // get_project_detail as the dispatcher answers it: its reply text.
  out["detail_ms"] =
      timed(reps, [&] { reply = ok_or_die(get_project_detail(*state, kNoWindow, ids.front()), "get_project_detail"); });
  if (bare_detail_reply(state->db.get(), ids.front()) != reply) {
    die("get_project_detail: the reply differs from the bare form of its rows");
  }
  const Json detail = Json::parse(reply);
  for (const auto& f : detail["env_files"]) entries += f["entries"].size();
  out["detail_entries"] = entries;
  out["detail_reply_bytes"] = reply.size();
  std::vector<KeySearchResult> results;
  std::vector<double> search_replies;
  out["search_ms"] = timed(reps, [&] {
    results = ok_or_die(search_env_keys(*state, query), "search_env_keys");
    const auto found = Clock::now();
    reply.clear();
    write_key_search_results_json(results, reply);
    search_replies.push_back(ms_since(found));
  });
  search_replies.erase(search_replies.begin());  // the warm-up call's
  out["search_reply_ms"] = search_replies;
  out["search_reply_bytes"] = reply.size();
  out["search_results"] = Json::array();
  for (const auto& r : results) {
    // Relative to its own project root, as the fixture files are listed.
    const auto root = std::find(ids.begin(), ids.end(), r.project_id);
    out["search_results"].push_back(
        {root == ids.end() ? "" : roots[root - ids.begin()], r.relative_path, r.key_name, r.line_number});
  }
  std::vector<double> unlocks;
  std::vector<double> bare;
  for (int i = 0; i <= reps; ++i) {
    ok_or_die(lock_workspace(*state), "lock_workspace");
    const auto start = Clock::now();
    const WorkspaceStatus status = ok_or_die(unlock_workspace(*state, kBenchPassphrase), "unlock_workspace");
    if (!status.unlocked) die("unlock_workspace left the workspace locked");
    const double elapsed = ms_since(start);
    const double peer = bare_argon2_ms();
    if (i == 0) continue;
    unlocks.push_back(elapsed);
    bare.push_back(peer);
  }
  out["unlock_ms"] = unlocks;
  out["bare_unlock_ms"] = bare;
  std::cout << out.dump() << "\n";
  return 0;
}

// The command's reply as the page would receive it, parsed; dies on a failure. The time includes
// moving what the command wrote from the write-ahead log into the database: SQLite does that at
// the commit of a large write and leaves a small one to a later commit, which would let a small
// file's call skip a cost that a large one pays.
Json dispatch_or_die(DispatchContext& context, std::string_view command, const std::string& payload_json,
                     double* elapsed_ms = nullptr) {
  const auto start = Clock::now();
  auto document = JsonDocument::parse(payload_json, JsonMode::Value);
  if (!document.ok()) die(std::string(command) + ": bad payload");
  const InvokePayload payload(std::move(document).value());
  const std::optional<CommandReply> reply = invoke_handler(context, command, payload);
  if (Status checkpoint = context.registry->find<AppState>()->db.exec("PRAGMA wal_checkpoint(PASSIVE)");
      !checkpoint.ok()) {
    die("checkpoint: " + app_error_to_string(checkpoint.error()));
  }
  if (elapsed_ms != nullptr) *elapsed_ms = ms_since(start);
  if (!reply || !reply->ok) die(std::string(command) + ": " + (reply ? reply->error : "not found"));
  return Json::parse(reply->json);
}

struct FileStamp {
  std::filesystem::file_time_type modified;
  std::uintmax_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::string& path) {
  return {std::filesystem::last_write_time(path), std::filesystem::file_size(path)};
}

// One env file of KEYS keys ("K00000=1" and on): its import into a fresh workspace, then the
// page's drag of one key from a quarter of the way down to three quarters (the full list sent,
// in the new order), then the same list sent again, which moves nothing. Each round starts from
// a fresh copy of the file. Checks that the move rewrote the file as expected and that the
// no-op left the file and the snapshots alone.
int mode_reorder(std::size_t keys, const std::string& seed, const std::string& work, int reps) {
  std::string content;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < keys; ++i) {
    char name[24];  // room for any size_t
    std::snprintf(name, sizeof name, "K%05zu", i);
    names.emplace_back(name);
    content += names.back() + "=1\n";
  }
  const std::size_t from = keys / 4;
  const std::size_t to = keys * 3 / 4;
  std::vector<std::size_t> order(keys);
  for (std::size_t i = 0; i < keys; ++i) order[i] = i;
  order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), from);
  std::string expected;
  for (std::size_t i : order) expected += names[i] + "=1\n";

  Json out{{"keys", keys},
           {"file_bytes", content.size()},
           {"import_ms", Json::array()},
           {"move_ms", Json::array()},
           {"noop_ms", Json::array()},
           {"moved_as_expected", true},
           {"noop_untouched", true}};
  for (int round = 0; round <= reps; ++round) {  // round 0 warms up
    const std::string folder = work + "/reorder-" + std::to_string(keys) + "-" + std::to_string(round);
    const std::string root = folder + "/keys";
    std::filesystem::create_directories(root);
    std::ofstream(root + "/.env", std::ios::binary | std::ios::trunc) << content;
    StateRegistry registry;
    registry.manage(new_workspace(folder + "/home", seed));
    DispatchContext context{&registry, kNoWindow};

    double import_ms = 0;
    const Json detail = dispatch_or_die(context, "import_project", Json{{"rootPath", root}}.dump(), &import_ms);
    const Json& file = detail["env_files"][0];
    std::vector<std::string> ids;
    for (const Json& entry : file["entries"]) ids.push_back(entry["id"]);
    if (ids.size() != keys) die("reorder: the import stored " + std::to_string(ids.size()) + " entries");
    Json items = Json::array();
    for (std::size_t n = 0; n < order.size(); ++n) {
      items.push_back({{"entry_id", ids[order[n]]}, {"new_line_number", n + 1}});
    }
    const std::string payload = Json{{"request", {{"env_file_id", file["id"]}, {"items", items}}}}.dump();

    double move_ms = 0;
    const Json moved = dispatch_or_die(context, "reorder_env_entries", payload, &move_ms);
    if (read_file(root + "/.env") != expected || moved["snapshots"].size() != detail["snapshots"].size() + 1)
      out["moved_as_expected"] = false;
    const FileStamp before = stamp_of(root + "/.env");
    double noop_ms = 0;
    const Json same = dispatch_or_die(context, "reorder_env_entries", payload, &noop_ms);
    if (stamp_of(root + "/.env") != before || same["snapshots"] != moved["snapshots"] ||
        same["env_files"] != moved["env_files"]) {
      out["noop_untouched"] = false;
    }
    if (round > 0) {
      out["import_ms"].push_back(import_ms);
      out["move_ms"].push_back(move_ms);
      out["noop_ms"].push_back(noop_ms);
    }
    std::filesystem::remove_all(folder);
  }
  std::cout << out.dump() << "\n";
  return 0;
}

int reps_arg(const std::string& text) {
  const int reps = std::atoi(text.c_str());
  if (reps < 1) die("REPS must be at least 1");
  return reps;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "scan") return mode_scan(args[1], reps_arg(args[2]));
  if (args.size() >= 3 && args[0] == "parse") {
    return mode_parse(reps_arg(args[1]), std::vector<std::string>(args.begin() + 2, args.end()));
  }
  if (args.size() >= 2 && args[0] == "derive") return mode_derive(reps_arg(args[1]));
  if (args.size() >= 3 && args[0] == "git") return mode_git(args[1], reps_arg(args[2]));
  if (args.size() >= 3 && args[0] == "breakdown") return mode_breakdown(args[1], reps_arg(args[2]));
  if (args.size() >= 6 && args[0] == "e2e") return mode_e2e(args[1], args[2], args[3], reps_arg(args[4]), args[5]);
  if (args.size() >= 4 && args[0] == "blank-lines") {
    return mode_blank_lines(std::stoul(args[1]), args[2], args[3], args.size() >= 5 ? args[4] : "");
  }
  if (args.size() >= 5 && args[0] == "reorder") {
    return mode_reorder(std::stoul(args[1]), args[2], args[3], reps_arg(args[4]));
  }
  if (args.size() >= 3 && args[0] == "detail") return mode_detail(args[1], reps_arg(args[2]));
  if (args.size() >= 4 && args[0] == "import") return mode_import(args[1], args[2], args[3]);
  if (args.size() >= 6 && args[0] == "queries") {
    return mode_queries(args[1], args[2], reps_arg(args[3]), args[4],
                        std::vector<std::string>(args.begin() + 5, args.end()));
  }
  die("usage: mirovan_bench scan|git|breakdown ROOT REPS | parse REPS FILE... | derive REPS");
}
