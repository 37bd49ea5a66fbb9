/*
 * Opens an encrypted bundle and, unless only a preview is asked for, stores its projects, files
 * and values in the database. The bundle is decrypted and parsed, summarized, checked, and then
 * written in one transaction, so a project that fails takes the earlier ones back with it. Values
 * arrive sealed under the bundle's passphrase and are sealed again, one by one, under the
 * workspace key. No env file is written to disk: the stored rows say that the files do not exist
 * there. Each imported project ends with a snapshot of its new contents.
 */
#include "modules/bundles/bundle_import.hpp"

#include <mutex>

#include "modules/bundles/bundle_format.hpp"
#include "modules/projects/entry_rows.hpp"
#include "modules/variables/line_form.hpp"
#include "platform/regular_file.hpp"
#include "shared/clock.hpp"
#include "shared/crypto.hpp"
#include "shared/env_parser.hpp"
#include "shared/ids.hpp"
#include "shared/json_writer.hpp"
#include "shared/secret.hpp"
#include "shared/target_path.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

constexpr std::string_view kImportReason = "Imported encrypted bundle";

// The statements of one import, prepared once and reused for every project, file and entry.
struct ImportStatements {
  Stmt find_project;
  Stmt upsert_project;
  Stmt delete_project_files;
  Stmt find_file;
  Stmt delete_file_entries;
  Stmt upsert_file;
  EntryInsert insert_entry;

  static Result<ImportStatements> prepare(Db& db) {
    ImportStatements s;
    MV_TRY_ASSIGN(s.find_project, db.prepare("SELECT id FROM projects WHERE root_path = ?1"));
    // When the root path is already stored, the row keeps its id, created_at and imported_at, and
    // only the name and last_scanned_at change.
    MV_TRY_ASSIGN(s.upsert_project,
                  db.prepare("INSERT INTO projects (id, name, root_path, created_at, imported_at, last_scanned_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?4, ?4) ON CONFLICT(root_path) DO UPDATE SET "
                             "name = excluded.name, last_scanned_at = excluded.last_scanned_at"));
    MV_TRY_ASSIGN(s.delete_project_files, db.prepare("DELETE FROM env_files WHERE project_id = ?1"));
    MV_TRY_ASSIGN(s.find_file, db.prepare("SELECT id FROM env_files WHERE project_id = ?1 AND relative_path = ?2"));
    MV_TRY_ASSIGN(s.delete_file_entries, db.prepare("DELETE FROM env_entries WHERE env_file_id = ?1"));
    // The conflict is on the id and not on the path: a merge passes the id it found and updates
    // that row, while a fresh id inserts one. An updated row keeps its created_at and
    // last_modified_at, but its hash is emptied and it is marked as not on disk.
    MV_TRY_ASSIGN(s.upsert_file,
                  db.prepare("INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, "
                             "exists_on_disk, last_modified_at, created_at, updated_at) "
                             "VALUES (?1, ?2, ?3, ?4, '', 0, NULL, ?5, ?5) ON CONFLICT(id) DO UPDATE SET "
                             "environment_name = excluded.environment_name, file_hash = excluded.file_hash, "
                             "exists_on_disk = excluded.exists_on_disk, updated_at = excluded.updated_at"));
    MV_TRY_ASSIGN(s.insert_entry, EntryInsert::prepare(db, ExistingEntry::Refuse));
    return s;
  }
};

// Texts are bound without a copy: the statement has run before they go away.
template <class... Args>
Status run(Stmt& stmt, const Args&... args) {
  // A statement that has been stepped must be reset before SQLite accepts new bindings.
  stmt.reset();
  MV_TRY(stmt.bind_borrowed(args...));
  // The outcome is held in a local so that the statement is reset after a failure as well.
  Status done = stmt.run();
  stmt.reset();
  return done;
}

// The first column of the first row, if there is one.
template <class... Args>
Result<std::optional<std::string>> find_id(Stmt& stmt, const Args&... args) {
  stmt.reset();
  MV_TRY(stmt.bind(args...));
  MV_TRY_ASSIGN(const bool row, stmt.step());
  // Finding no row is a normal answer and not an error; callers take it as "make a new id".
  if (!row) return std::optional<std::string>{};
  MV_TRY_ASSIGN(std::string id, stmt.text(0));
  // The id has been copied out, so the read can be ended before the same tables are written.
  stmt.reset();
  return std::optional<std::string>{std::move(id)};
}

Result<std::string> read_bundle_text(const std::string& path) {
  // A system call would end the path at an embedded NUL and open some other file.
  MV_TRY(ensure_no_nul(path));
  // A FIFO or device at the path is refused, never waited on.
  MV_TRY_ASSIGN(RegularFileContent content, read_regular_file(path, kMaxBundleBytes));
  // The limit is 256 << 20, or 268,435,456 bytes; the size in this message is written by hand and
  // has to follow kMaxBundleBytes.
  if (content.exceeds_limit) return AppError::io_message("bundle file is larger than 256 MiB; refusing to read it");
  if (!is_valid_utf8(content.bytes)) return AppError::io_invalid_utf8();
  return std::move(content.bytes);
}

// The file's text is released once its envelope is read, before the key is derived.
Result<SecretBytes> open_bundle_file(const std::string& path, std::string_view passphrase) {
  MV_TRY_ASSIGN(BundleEnvelope envelope, [&]() -> Result<BundleEnvelope> {
    MV_TRY_ASSIGN(const std::string text, read_bundle_text(path));
    return read_bundle_envelope(text);
  }());
  return open_bundle_envelope(std::move(envelope), passphrase);
}

// Every refusal a bundle can earn on its paths and keys, before any row is written. A key our
// parser would not read back as itself (a line break in it, an "=", a "#") would turn into other
// lines when a file is written from the bundle's rows.
Status check_bundle_paths_and_keys(const BundlePayload& payload) {
  for (const BundleProjectPayload& project : payload.projects) {
    const std::string& root = project.root_path;
    // The empty test comes first because front() needs at least one character. "/srv/app" passes,
    // while "srv/app" and an empty root are refused.
    if (root.empty() || root.front() != '/' || root.find('\0') != std::string::npos) {
      return AppError::message("bundle project root path must be absolute");
    }
    for (const BundleEnvFilePayload& file : project.env_files) {
      MV_TRY(validate_target_path(file.relative_path));
      for (const SnapshotEntryPayload& entry : file.entries) MV_TRY(check_writable_key(entry.key_name));
    }
  }
  return {};
}

// Each value is released once its row is written, so a large value is not held twice over
// when the project's snapshot reads it back.
Status import_project(Db& db, ImportStatements& s, std::string_view key, BundleImportMode mode,
                      BundleProjectPayload& project) {
  // New and Duplicate act alike here: a root of "/srv/app" is stored as "/srv/app (imported <new
  // id>)", so a project already stored at "/srv/app" is left alone.
  const bool as_new = mode == BundleImportMode::New || mode == BundleImportMode::Duplicate;
  const std::string root_path = as_new ? project.root_path + " (imported " + new_id() + ")" : project.root_path;
  MV_TRY_ASSIGN(const std::optional<std::string> existing, find_id(s.find_project, root_path));
  // Merge and Replace must go on with the stored id, because the upsert keeps it and both the file
  // rows and the sealed values below refer to it. If nothing is stored at that root, they create
  // the project as New does.
  const std::string project_id = !as_new && existing ? *existing : new_id();
  const std::string now = now_rfc3339();

  MV_TRY(run(s.upsert_project, project_id, project.name, root_path, now));
  // Replace drops all the project's stored files, including those the bundle lacks; Merge keeps
  // the files the bundle does not name.
  if (mode == BundleImportMode::Replace) MV_TRY(run(s.delete_project_files, project_id));

  for (BundleEnvFilePayload& file : project.env_files) {
    std::optional<std::string> stored;
    // Only a merge reuses a stored file's id. A path listed twice in a merged project finds the
    // row its first listing wrote, so the later listing wins.
    if (mode == BundleImportMode::Merge) {
      MV_TRY_ASSIGN(stored, find_id(s.find_file, project_id, file.relative_path));
    }
    const std::string file_id = stored ? *stored : new_id();
    // Merging works by whole files, not by keys: if the stored file has A and B and the bundle's
    // has A and C, the result is A and C. For a new id this deletes nothing.
    MV_TRY(run(s.delete_file_entries, file_id));
    MV_TRY(run(s.upsert_file, file_id, project_id, file.relative_path, file.environment_name, now));
    for (SnapshotEntryPayload& entry : file.entries) {
      // The project id, file id and key name are bound into the sealed record as additional data,
      // so all three have to be settled before this point.
      MV_TRY_ASSIGN(const EncryptedRecord sealed,
                    encrypt_record(key, entry.value, entry_aad(project_id, file_id, entry.key_name)));
      // Both flags have to be worked out here, while the value can still be read; it is wiped just
      // below.
      const bool is_empty = entry.value.empty();
      const bool is_placeholder = looks_like_placeholder(entry.value);
      wipe_string(entry.value);
      entry.value.shrink_to_fit();
      MV_TRY(s.insert_entry.run(new_id(), file_id, entry.key_name, {sealed, is_empty, is_placeholder},
                                entry.line_number, now));
    }
  }
  // This runs inside the caller's transaction, so it sees the rows just written, and a failure
  // here undoes the import too.
  return create_snapshot(db, key, project_id, std::nullopt, std::string(kImportReason));
}

// Describes the bundle as received, so after a New or Duplicate import the root path reported
// lacks the "(imported ...)" suffix of the stored one. The constants can stand for the envelope's
// own format and version because opening refuses any others.
BundleImportSummary summarize(const BundlePayload& payload) {
  BundleImportSummary summary{std::string(kBundleFormat), kBundleVersion, {}};
  for (const BundleProjectPayload& project : payload.projects) {
    summary.projects.push_back({project.name, project.root_path, project.env_files.size(), project.snapshots.size()});
  }
  return summary;
}

}  // namespace

// The mode stays plain text here; an unknown one is refused later by parse_bundle_import_mode.
JsonResult<ImportBundleRequest> read_import_bundle_request(const JsonNode& node) {
  ImportBundleRequest request;
  MV_TRY(JsonRecordReader("ImportBundleRequest")
             .text("bundle_path", request.bundle_path)
             .text("passphrase", request.passphrase)
             .text("mode", request.mode)
             .read(node));
  return request;
}

// The match is exact and case-sensitive, so "Merge" is refused.
Result<BundleImportMode> parse_bundle_import_mode(std::string_view mode) {
  if (mode == "preview") return BundleImportMode::Preview;
  if (mode == "new") return BundleImportMode::New;
  if (mode == "duplicate") return BundleImportMode::Duplicate;
  if (mode == "merge") return BundleImportMode::Merge;
  if (mode == "replace") return BundleImportMode::Replace;
  return AppError::message("import mode must be preview, new, duplicate, merge, or replace");
}

std::string write_bundle_import_summary(const BundleImportSummary& summary) {
  std::string out;
  JsonWriter w(out);
  w.begin_object()
      .string_field("format", summary.format)
      .int_field("bundle_version", summary.bundle_version)
      .key("projects")
      .begin_array();
  for (const BundleProjectSummary& project : summary.projects) {
    w.begin_object()
        .string_field("name", project.name)
        .string_field("root_path", project.root_path)
        .int_field("env_file_count", static_cast<std::int64_t>(project.env_file_count))
        .int_field("snapshot_count", static_cast<std::int64_t>(project.snapshot_count))
        .end_object();
  }
  w.end_array().end_object();
  return out;
}

// Prepares its own statement for a single lookup, and gives an empty optional when the project has
// no file at that path.
Result<std::optional<std::string>> find_env_file_id_by_path(Db& db, std::string_view project_id,
                                                            std::string_view relative_path) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id FROM env_files WHERE project_id = ?1 AND relative_path = ?2"));
  return find_id(stmt, project_id, relative_path);
}

// The caller must hold the database lock and pass the workspace key, as import_encrypted_bundle
// does.
Result<BundleImportSummary> import_bundle_core(Db& db, std::string_view key, const ImportBundleRequest& request) {
  // Before the file is touched or a key derived.
  MV_TRY_ASSIGN(const BundleImportMode mode, parse_bundle_import_mode(request.mode));
  // The opened payload's text goes as soon as its records are read.
  MV_TRY_ASSIGN(BundlePayload payload, [&]() -> Result<BundlePayload> {
    MV_TRY_ASSIGN(const SecretBytes plaintext, open_bundle_file(request.bundle_path, request.passphrase));
    // The records own copies of their strings, so they outlive the plaintext released on return.
    return read_bundle_payload(plaintext.view());
  }());
  BundleImportSummary summary = summarize(payload);
  // A preview has proved the passphrase and read the payload, but has not checked paths or keys.
  // It can therefore succeed for a bundle that an import then refuses.
  if (mode == BundleImportMode::Preview) return summary;

  MV_TRY(check_bundle_paths_and_keys(payload));
  MV_TRY(with_transaction(db, [&]() -> Status {
    // The statements belong to this lambda, so they are gone before the transaction is ended.
    MV_TRY_ASSIGN(ImportStatements statements, ImportStatements::prepare(db));
    for (BundleProjectPayload& project : payload.projects) {
      MV_TRY(import_project(db, statements, key, mode, project));
    }
    return {};
  }));
  return summary;
}

Result<BundleImportSummary> import_encrypted_bundle(AppState& state, const ImportBundleRequest& request) {
  // The key is fetched before the lock is taken, so a locked workspace is refused without waiting
  // for the database. The lock is then held through the file read and the key derivation as well
  // as the writes.
  MV_TRY_ASSIGN(const SecretBytes key, require_unlocked_key(state));
  std::lock_guard<std::mutex> db_guard(state.db_lock);
  return import_bundle_core(state.db, key.view(), request);
}

}  // namespace mirovan
