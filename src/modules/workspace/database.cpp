#include "modules/workspace/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shared/env_parser.hpp"

namespace mirovan {
namespace {

constexpr const char* kSchemaBatch = R"sql(
CREATE TABLE IF NOT EXISTS workspace_metadata (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  kdf TEXT NOT NULL,
  kdf_salt TEXT NOT NULL,
  verifier_nonce TEXT NOT NULL,
  verifier_ciphertext TEXT NOT NULL,
  verifier_tag TEXT NOT NULL,
  key_version INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  root_path TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL,
  imported_at TEXT NOT NULL,
  last_scanned_at TEXT
);
CREATE TABLE IF NOT EXISTS env_files (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  relative_path TEXT NOT NULL,
  environment_name TEXT NOT NULL,
  file_hash TEXT NOT NULL,
  exists_on_disk INTEGER NOT NULL,
  last_modified_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS env_entries (
  id TEXT PRIMARY KEY,
  env_file_id TEXT NOT NULL REFERENCES env_files(id) ON DELETE CASCADE,
  key_name TEXT NOT NULL,
  value_ciphertext TEXT NOT NULL,
  value_nonce TEXT NOT NULL,
  value_tag TEXT NOT NULL,
  key_version INTEGER NOT NULL,
  is_secret INTEGER NOT NULL,
  is_empty INTEGER NOT NULL,
  is_placeholder INTEGER NOT NULL,
  line_number INTEGER NOT NULL,
  comment TEXT,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS parse_issues (
  id TEXT PRIMARY KEY,
  env_file_id TEXT NOT NULL REFERENCES env_files(id) ON DELETE CASCADE,
  issue_type TEXT NOT NULL,
  line_number INTEGER NOT NULL,
  message TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS version_snapshots (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  env_file_id TEXT REFERENCES env_files(id) ON DELETE SET NULL,
  reason TEXT NOT NULL,
  payload_ciphertext TEXT NOT NULL,
  payload_nonce TEXT NOT NULL,
  payload_tag TEXT NOT NULL,
  key_version INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS scan_events (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  message TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS health_findings (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  env_file_id TEXT REFERENCES env_files(id) ON DELETE CASCADE,
  key_name TEXT,
  severity TEXT NOT NULL,
  finding_type TEXT NOT NULL,
  message TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS git_findings (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  env_file_id TEXT NOT NULL REFERENCES env_files(id) ON DELETE CASCADE,
  severity TEXT NOT NULL,
  finding_type TEXT NOT NULL,
  message TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_env_files_project_id ON env_files(project_id);
CREATE INDEX IF NOT EXISTS idx_env_entries_env_file_id ON env_entries(env_file_id);
CREATE INDEX IF NOT EXISTS idx_env_entries_key_name ON env_entries(key_name);
CREATE INDEX IF NOT EXISTS idx_snapshots_project_id ON version_snapshots(project_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_env_files_unique_path ON env_files(project_id, relative_path);
CREATE UNIQUE INDEX IF NOT EXISTS idx_env_entries_unique_key ON env_entries(env_file_id, key_name);
)sql";

// Indexes that keep per-file reads and the cascades of a file or project delete off full table
// scans. They change no behaviour, so they are added to any schema version without a migration.
// The key-name index belongs to the schema batch, which runs only for a new file, so a file that
// began at an older version may lack it; key search names it, so it is made sure of here too.
struct LookupIndex {
  const char* table;
  const char* sql;
};
constexpr LookupIndex kLookupIndexes[] = {
    {"parse_issues", "CREATE INDEX IF NOT EXISTS idx_parse_issues_env_file_id ON parse_issues(env_file_id)"},
    {"health_findings", "CREATE INDEX IF NOT EXISTS idx_health_findings_project_id ON health_findings(project_id)"},
    {"health_findings", "CREATE INDEX IF NOT EXISTS idx_health_findings_env_file_id ON health_findings(env_file_id)"},
    {"git_findings", "CREATE INDEX IF NOT EXISTS idx_git_findings_project_id ON git_findings(project_id)"},
    {"git_findings", "CREATE INDEX IF NOT EXISTS idx_git_findings_env_file_id ON git_findings(env_file_id)"},
    {"version_snapshots", "CREATE INDEX IF NOT EXISTS idx_snapshots_env_file_id ON version_snapshots(env_file_id)"},
    {"scan_events", "CREATE INDEX IF NOT EXISTS idx_scan_events_project_id ON scan_events(project_id)"},
    {"env_entries", "CREATE INDEX IF NOT EXISTS idx_env_entries_key_name ON env_entries(key_name)"},
};

Status create_lookup_indexes(Db& db) {
  MV_TRY_ASSIGN(Stmt has_table, db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  for (const LookupIndex& index : kLookupIndexes) {
    has_table.reset();
    MV_TRY(has_table.bind(index.table));
    MV_TRY_ASSIGN(bool exists, has_table.step());
    has_table.reset();
    if (exists) MV_TRY(db.exec(index.sql));
  }
  return {};
}

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;

// Creates `folder` and its missing ancestors, private to the user.
Status create_private_folders(const std::string& folder) {
  if (folder.empty()) return {};
  for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string prefix = folder.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return AppError::io_errno(errno);
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return AppError::io_errno(errno);
  if (!S_ISDIR(info.st_mode)) return AppError::io_errno(ENOTDIR);
  return {};
}

// Creates the database file readable by its owner only before SQLite opens it, so neither the
// file nor its WAL companions (which copy its mode) are ever world-readable.
Status create_private_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return AppError::io_errno(errno);
  ::close(fd);
  return {};
}

// Older builds stored an invalid key's whole text before "=" (a malformed line's secret with it)
// in the clear. Those messages are masked as the parser masks them now; a file that holds none
// costs one read of the invalid-line issues and no write.
Status mask_stored_key_messages(Db& db) {
  MV_TRY_ASSIGN(Stmt has_table,
                db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'parse_issues'"));
  MV_TRY_ASSIGN(bool exists, has_table.step());
  if (!exists) return {};
  MV_TRY_ASSIGN(Stmt read, db.prepare("SELECT rowid, message FROM parse_issues "
                                      "WHERE issue_type = 'invalid' AND message LIKE 'Invalid env key: %'"));
  std::vector<std::pair<std::int64_t, std::string>> changed;
  while (true) {
    MV_TRY_ASSIGN(bool row, read.step());
    if (!row) break;
    MV_TRY_ASSIGN(std::string_view message, read.text_view(1));
    std::string masked = masked_issue_message(message);
    if (masked == message) continue;
    MV_TRY_ASSIGN(std::int64_t rowid, read.integer(0));
    changed.emplace_back(rowid, std::move(masked));
  }
  read.reset();
  if (changed.empty()) return {};
  return with_transaction(db, [&]() -> Status {
    MV_TRY_ASSIGN(Stmt update, db.prepare("UPDATE parse_issues SET message = ?2 WHERE rowid = ?1"));
    for (const auto& [rowid, message] : changed) {
      update.reset();
      MV_TRY(update.bind(rowid, message));
      MV_TRY(update.run());
    }
    return {};
  });
}

Status set_user_version(Db& db, int version) {
  std::string sql = "PRAGMA user_version = " + std::to_string(version);
  return db.exec(sql.c_str());
}

}  // namespace

constexpr int kBusyTimeoutMs = 60'000;

namespace {

Status set_up_database(Db& db) {
  // Another process on the same folder (the headless driver beside the window) may hold the
  // write lock for a whole edit with its rescan, which takes seconds on a big project: wait for
  // it rather than fail the command.
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  MV_TRY(db.exec("PRAGMA foreign_keys = ON"));
  MV_TRY(db.exec("PRAGMA journal_mode = WAL"));
  MV_TRY(db.exec("PRAGMA synchronous = NORMAL"));
  // A large project keeps hundreds of thousands of finding rows keyed by random ids; a 64 MiB page
  // cache keeps their indexes in memory while a scan replaces them, and sorts stay off temp files.
  MV_TRY(db.exec("PRAGMA cache_size = -65536"));
  MV_TRY(db.exec("PRAGMA temp_store = MEMORY"));
  // A monorepo's detail reads a hundred megabytes of finding rows, more than the page cache
  // holds: mapped, they are read where the file lies instead of copied in by a call per page.
  // Writes still go through the WAL.
  MV_TRY(db.exec("PRAGMA mmap_size = 1073741824"));
  return migrate_schema(db);
}

}  // namespace

Result<Db> open_database(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MV_TRY(create_private_folders(path.substr(0, slash)));
  MV_TRY(create_private_file(path));
  MV_TRY_ASSIGN(Db db, Db::open(path, kOpenFlags));
  if (Status set_up = set_up_database(db); !set_up.ok()) {
    // A full disk: SQLite says "database or disk is full" when a write of its files finds no
    // space, but "disk I/O error" when growing its shared-memory file does, where only the
    // operating system's error tells.
    const int os_error = sqlite3_system_errno(db.get());
    if (os_error == ENOSPC || os_error == EDQUOT) return AppError::io_errno(os_error);
    const AppError& error = set_up.error();
    if (error.kind == ErrorKind::Database &&
        ((sqlite3_extended_errcode(db.get()) & 0xff) == SQLITE_FULL || error.text == sqlite3_errstr(SQLITE_FULL))) {
      return AppError::io_errno(ENOSPC);
    }
    return set_up.take_error();
  }
  return db;
}

Status migrate_schema(Db& db) {
  MV_TRY_ASSIGN(std::int64_t version, pragma_integer(db, "user_version"));
  if (version > kSchemaVersion) {
    return AppError::message("database schema version " + std::to_string(version) +
                             " is newer than supported version 4");
  }
  if (version <= 0) {
    MV_TRY(db.exec(kSchemaBatch));
    MV_TRY(set_user_version(db, 1));
    version = 1;
  }
  if (version == 1) {
    MV_TRY_ASSIGN(Stmt probe, db.prepare("SELECT 1 FROM pragma_table_info('env_entries') WHERE name = 'comment'"));
    MV_TRY_ASSIGN(bool has_comment, probe.step());
    if (!has_comment) MV_TRY(db.exec("ALTER TABLE env_entries ADD COLUMN comment TEXT"));
    MV_TRY(set_user_version(db, 2));
    version = 2;
  }
  if (version == 2) {
    MV_TRY(set_user_version(db, 3));
    version = 3;
  }
  if (version == 3) MV_TRY(set_user_version(db, 4));
  MV_TRY(create_lookup_indexes(db));
  return mask_stored_key_messages(db);
}

}  // namespace mirovan
