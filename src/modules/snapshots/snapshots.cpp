#include "modules/snapshots/snapshots.hpp"

#include <utility>

#include "shared/clock.hpp"
#include "shared/crypto.hpp"
#include "shared/ids.hpp"
#include "shared/order.hpp"
#include "shared/secret.hpp"

namespace mirovan {
namespace {

struct FileRow {
  std::string id;
  std::string relative_path;
};

Result<std::vector<FileRow>> snapshot_files(Db& db, std::string_view project_id,
                                            const std::optional<std::string>& env_file_id) {
  std::vector<FileRow> files;
  if (env_file_id) {
    // The file must be the project's own, so a snapshot never copies another project's values.
    MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id, relative_path FROM env_files WHERE id = ?1 AND project_id = ?2"));
    MV_TRY(stmt.bind(*env_file_id, project_id));
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return AppError::no_rows();
    FileRow file;
    MV_TRY_ASSIGN(file.id, stmt.text(0));
    MV_TRY_ASSIGN(file.relative_path, stmt.text(1));
    files.push_back(std::move(file));
    return files;
  }
  MV_TRY_ASSIGN(Stmt stmt,
                db.prepare("SELECT id, relative_path FROM env_files WHERE project_id = ?1 ORDER BY relative_path"));
  MV_TRY(stmt.bind(project_id));
  MV_TRY_ASSIGN(auto rows, collect_text_pairs(stmt));
  for (auto& [id, relative_path] : rows) files.push_back({std::move(id), std::move(relative_path)});
  return files;
}

// Entries by line number, ties in stored order. Positions are sorted and the entries then
// swapped into place, each once: a stable sort of the entries themselves would move every one
// many times, through a buffer that keeps copies of short values after it is freed.
void put_in_line_order(std::vector<SnapshotEntryPayload>& entries) {
  std::vector<std::size_t> from;  // the position each place takes its entry from
  if (!order_positions(from, entries.size(),
                       [&](std::size_t a, std::size_t b) { return entries[a].line_number < entries[b].line_number; }))
    return;
  for (std::size_t start = 0; start < from.size(); ++start) {
    // Follow the cycle through `start`, swapping each entry into its place.
    std::size_t at = start;
    while (from[at] != start) {
      std::swap(entries[at], entries[from[at]]);
      const std::size_t next = from[at];
      from[at] = at;
      at = next;
    }
    from[at] = at;
  }
}

}  // namespace

std::string snapshot_aad(std::string_view project_id, std::string_view snapshot_id) {
  std::string aad = "snapshot:";
  aad += project_id;
  aad += ':';
  aad += snapshot_id;
  return aad;
}

Result<SnapshotPayload> build_snapshot_payload(Db& db, std::string_view key, std::string_view project_id,
                                               const std::optional<std::string>& env_file_id) {
  SnapshotPayload payload;
  {
    MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT name, root_path FROM projects WHERE id = ?1"));
    MV_TRY(stmt.bind(project_id));
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return AppError::no_rows();
    MV_TRY_ASSIGN(payload.project_name, stmt.text(0));
    MV_TRY_ASSIGN(payload.root_path, stmt.text(1));
  }
  MV_TRY_ASSIGN(std::vector<FileRow> files, snapshot_files(db, project_id, env_file_id));
  // The sealed columns come with the entry, so a project of thousands of values runs one query
  // per file rather than one per value. The rows are put in line order here, not by SQLite's
  // sorter, which would copy every sealed value of a large file through a sort of its own.
  MV_TRY_ASSIGN(Stmt entries, db.prepare("SELECT key_name, line_number, value_nonce, value_ciphertext, value_tag "
                                         "FROM env_entries WHERE env_file_id = ?1"));
  RecordOpener opener(key);
  for (const FileRow& file : files) {
    SnapshotFilePayload file_payload;
    file_payload.relative_path = file.relative_path;
    entries.reset();
    MV_TRY(entries.bind(file.id));
    while (true) {
      MV_TRY_ASSIGN(bool row, entries.step());
      if (!row) break;
      SnapshotEntryPayload entry;
      MV_TRY_ASSIGN(entry.key_name, entries.text(0));
      MV_TRY_ASSIGN(entry.line_number, entries.integer(1));
      MV_TRY_ASSIGN(std::string_view nonce, entries.text_view(2));
      MV_TRY_ASSIGN(std::string_view ciphertext, entries.text_view(3));
      MV_TRY_ASSIGN(std::string_view tag, entries.text_view(4));
      MV_TRY_ASSIGN(entry.value, opener.open_entry_value(project_id, file.id, entry.key_name, nonce, ciphertext, tag));
      file_payload.entries.push_back(std::move(entry));
    }
    put_in_line_order(file_payload.entries);
    payload.env_files.push_back(std::move(file_payload));
  }
  return payload;
}

Status create_snapshot(Db& db, std::string_view key, std::string_view project_id,
                       const std::optional<std::string>& env_file_id, std::string_view reason) {
  const std::string id = new_id();
  // Each plaintext form goes as soon as the next is made, so a project with a large value holds
  // it about once at a time.
  std::string plaintext;
  {
    MV_TRY_ASSIGN(SnapshotPayload payload, build_snapshot_payload(db, key, project_id, env_file_id));
    plaintext = snapshot_payload_json(payload);
    for (SnapshotFilePayload& file : payload.env_files) {
      for (SnapshotEntryPayload& entry : file.entries) wipe_string(entry.value);
    }
  }
  auto sealed = encrypt_record(key, plaintext, snapshot_aad(project_id, id));
  wipe_string(plaintext);
  plaintext.shrink_to_fit();
  if (!sealed.ok()) return sealed.take_error();
  const EncryptedRecord& record = sealed.value();
  const std::string now = now_rfc3339();
  MV_TRY_ASSIGN(Stmt insert, db.prepare("INSERT INTO version_snapshots (id, project_id, env_file_id, reason, "
                                        "payload_ciphertext, payload_nonce, payload_tag, key_version, created_at) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  MV_TRY(insert.bind_borrowed(id, project_id, env_file_id, reason, record.ciphertext, record.nonce, record.tag,
                              record.key_version, now));
  return insert.run();
}

Result<std::vector<SnapshotSummary>> list_snapshots(Db& db, std::string_view project_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id, project_id, env_file_id, reason, created_at FROM version_snapshots "
                                      "WHERE project_id = ?1 ORDER BY created_at DESC"));
  MV_TRY(stmt.bind(project_id));
  std::vector<SnapshotSummary> summaries;
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    SnapshotSummary summary;
    MV_TRY_ASSIGN(summary.id, stmt.text(0));
    MV_TRY_ASSIGN(summary.project_id, stmt.text(1));
    MV_TRY_ASSIGN(summary.env_file_id, stmt.optional_text(2));
    MV_TRY_ASSIGN(summary.reason, stmt.text(3));
    MV_TRY_ASSIGN(summary.created_at, stmt.text(4));
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

void write_snapshot_summary_json(JsonWriter& writer, const SnapshotSummary& summary) {
  writer.begin_object()
      .string_field("id", summary.id)
      .string_field("project_id", summary.project_id)
      .optional_string_field("env_file_id", summary.env_file_id)
      .string_field("reason", summary.reason)
      .string_field("created_at", summary.created_at)
      .end_object();
}

}  // namespace mirovan
