/*
 * Builds comparison tables with one column per compared file or snapshot and one row per key found
 * in at least one of them. Both paths first decrypt values into a map from row key to column id to
 * value, and derive the rows only when all columns are known, since a missing cell shows up only
 * against the full column list. The decrypted texts serve to tell equal from different; the cells
 * take a mask and a status. The two commands fetch the key, take the database lock and keep it
 * until the table is complete.
 */
#include "modules/comparisons/comparisons.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "modules/snapshots/snapshot_payload.hpp"
#include "modules/snapshots/snapshots.hpp"
#include "shared/crypto.hpp"
#include "shared/json_writer.hpp"

namespace mirovan {
namespace {

// The same width for each value, so the mask does not give away a length.
constexpr const char* kMasked = "********";

// The flags are read from the entry's row, not worked out again from the decrypted value.
struct StoredValue {
  std::string value;
  bool is_empty = false;
  bool is_placeholder = false;
};

// key name -> column id -> what that column holds; std::map orders texts byte by byte.
template <class V>
using Records = std::map<std::string, std::map<std::string, V>>;

ComparisonCell missing_cell(const std::string& id) { return {id, "missing", "missing"}; }

// Only emptiness shows through: "" gives "empty", while "a" and "abc" give the same eight
// asterisks.
std::string masked(const std::string& value) { return value.empty() ? "empty" : kMasked; }

// Collects views, not copies, so `value_of` must return a view into the record itself; a lambda
// returning a string by value would leave the set dangling. Two columns holding "x" and "x" leave
// one element and give true, "x" and "y" leave two. An empty map gives false.
template <class V, class ValueOf>
bool one_distinct_value(const std::map<std::string, V>& present, ValueOf value_of) {
  std::set<std::string_view> distinct;
  for (const auto& [id, record] : present) distinct.insert(value_of(record));
  return distinct.size() == 1;
}

// The reset lets one prepared statement serve id after id. An unknown id is an empty optional, not
// an error, so the caller can tell it from a failed query.
Result<std::optional<ComparisonColumn>> env_file_column(Stmt& stmt, std::string_view id) {
  stmt.reset();
  MV_TRY(stmt.bind(id));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<ComparisonColumn>();
  ComparisonColumn column;
  MV_TRY_ASSIGN(column.id, stmt.text(0));
  MV_TRY_ASSIGN(column.relative_path, stmt.text(1));
  return std::optional<ComparisonColumn>(std::move(column));
}

// Adds one file's entries to the shared records. Project id, file id and key name go into the
// decryption along with the sealed parts, and a single entry that fails to decrypt ends the whole
// comparison with its error.
Status record_env_file_values(Stmt& stmt, std::string_view key, const std::string& column_id,
                              Records<StoredValue>& records) {
  stmt.reset();
  MV_TRY(stmt.bind(column_id));
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return {};
    MV_TRY_ASSIGN(std::string project_id, stmt.text(0));
    MV_TRY_ASSIGN(std::string env_file_id, stmt.text(1));
    MV_TRY_ASSIGN(std::string key_name, stmt.text(2));
    MV_TRY_ASSIGN(std::string nonce, stmt.text(3));
    MV_TRY_ASSIGN(std::string ciphertext, stmt.text(4));
    MV_TRY_ASSIGN(std::string tag, stmt.text(5));
    StoredValue stored;
    MV_TRY_ASSIGN(stored.is_empty, stmt.flag(6));
    MV_TRY_ASSIGN(stored.is_placeholder, stmt.flag(7));
    MV_TRY_ASSIGN(stored.value, decrypt_entry_value(key, project_id, env_file_id, key_name, nonce, ciphertext, tag));
    // Files that share a key name meet in the same inner map, which is what later makes them one
    // row.
    records[key_name][env_file_id] = std::move(stored);
  }
}

// Cells follow the order of `columns`, so the cell at an index belongs to the column at that
// index.
ComparisonRow env_file_row(const std::string& key_name, const std::map<std::string, StoredValue>& present,
                           const std::vector<ComparisonColumn>& columns) {
  ComparisonRow row{key_name, {}, {}};
  bool any_missing = false, any_empty = false, any_placeholder = false;
  for (const ComparisonColumn& column : columns) {
    auto found = present.find(column.id);
    if (found == present.end()) {
      any_missing = true;
      row.cells.push_back(missing_cell(column.id));
      continue;
    }
    const StoredValue& stored = found->second;
    // Both flags are noted on their own, but an entry that carries both is shown as "empty", in
    // its cell and in the row.
    any_empty = any_empty || stored.is_empty;
    any_placeholder = any_placeholder || stored.is_placeholder;
    const char* status = stored.is_empty ? "empty" : stored.is_placeholder ? "placeholder" : "present";
    row.cells.push_back({column.id, masked(stored.value), status});
  }
  // The first match wins, and values are compared only when each column has the key with neither
  // flag set. With "x", "x" and a file without the key the row is "missing", although the two
  // present values agree.
  if (any_missing)
    row.status = "missing";
  else if (any_empty)
    row.status = "empty";
  else if (any_placeholder)
    row.status = "placeholder";
  else if (one_distinct_value(present, [](const StoredValue& s) -> std::string_view { return s.value; }))
    row.status = "same";
  else
    row.status = "different";
  return row;
}

struct SnapshotRow {
  std::string project_id;
  EncryptedRecord payload;
  std::string reason;
};

// Algorithm and key version are not columns of the query; they are filled in from the constants
// for records.
Result<SnapshotRow> load_snapshot_row(Stmt& stmt, std::string_view snapshot_id) {
  stmt.reset();
  MV_TRY(stmt.bind(snapshot_id));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return AppError::no_rows();
  SnapshotRow snapshot;
  MV_TRY_ASSIGN(snapshot.project_id, stmt.text(0));
  snapshot.payload.algorithm = std::string(kRecordAlgorithm);
  MV_TRY_ASSIGN(snapshot.payload.nonce, stmt.text(1));
  MV_TRY_ASSIGN(snapshot.payload.ciphertext, stmt.text(2));
  MV_TRY_ASSIGN(snapshot.payload.tag, stmt.text(3));
  MV_TRY_ASSIGN(snapshot.reason, stmt.text(4));
  // Rebuilt from the row and the id asked for, so a payload moved to another row never opens.
  snapshot.payload.aad = snapshot_aad(snapshot.project_id, snapshot_id);
  snapshot.payload.key_version = kRecordKeyVersion;
  return snapshot;
}

// Unlike env_file_row, gaps do not decide the status: "x", missing, "x" is "same", and "" against
// "x" is "different". `present` has at least one value, because a row key enters the records only
// together with one.
ComparisonRow snapshot_row(const std::string& row_key, const std::map<std::string, std::string>& present,
                           const std::vector<ComparisonColumn>& columns) {
  ComparisonRow row{row_key, {}, {}};
  for (const ComparisonColumn& column : columns) {
    auto found = present.find(column.id);
    if (found == present.end()) {
      row.cells.push_back(missing_cell(column.id));
      continue;
    }
    const std::string& value = found->second;
    row.cells.push_back({column.id, masked(value), value.empty() ? "empty" : "present"});
  }
  // Missing cells do not count; the empty text is a value like any other.
  row.status =
      one_distinct_value(present, [](const std::string& v) -> std::string_view { return v; }) ? "same" : "different";
  return row;
}

}  // namespace

// Columns keep the order of `ids`, rows the order of the map. If no id is known, the table has
// neither columns nor rows.
Result<ComparisonTable> compare_env_file_records(Db& db, std::string_view key, const TextList& ids) {
  ComparisonTable table;
  MV_TRY_ASSIGN(Stmt column_stmt, db.prepare("SELECT id, relative_path FROM env_files WHERE id = ?1"));
  for (const std::string_view id : ids) {
    MV_TRY_ASSIGN(std::optional<ComparisonColumn> column, env_file_column(column_stmt, id));
    if (column) table.env_files.push_back(std::move(*column));
  }

  Records<StoredValue> records;
  MV_TRY_ASSIGN(Stmt entry_stmt,
                db.prepare("SELECT ef.project_id, ef.id, ee.key_name, ee.value_nonce, ee.value_ciphertext, "
                           "ee.value_tag, ee.is_empty, ee.is_placeholder FROM env_entries ee JOIN env_files ef ON "
                           "ef.id = ee.env_file_id WHERE ef.id = ?1 ORDER BY ee.key_name"));
  // An id given twice makes two columns, but its second pass only overwrites the same records, so
  // both cells show the one stored entry.
  for (const ComparisonColumn& column : table.env_files) {
    MV_TRY(record_env_file_values(entry_stmt, key, column.id, records));
  }
  for (const auto& [key_name, present] : records)
    table.rows.push_back(env_file_row(key_name, present, table.env_files));
  return table;
}

// Each snapshot is loaded, decrypted and parsed in turn, and its values are moved into the records
// before the next one is opened.
Result<ComparisonTable> compare_snapshot_payloads(Db& db, std::string_view key, const TextList& snapshot_ids) {
  ComparisonTable table;
  Records<std::string> records;
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT project_id, payload_nonce, payload_ciphertext, payload_tag, reason "
                                      "FROM version_snapshots WHERE id = ?1"));
  for (const std::string_view id_view : snapshot_ids) {
    const std::string id(id_view);
    MV_TRY_ASSIGN(SnapshotRow snapshot, load_snapshot_row(stmt, id));
    MV_TRY_ASSIGN(SecretBytes plaintext, decrypt_record(key, snapshot.payload));
    MV_TRY_ASSIGN(SnapshotPayload payload, read_snapshot_payload(plaintext.view()));
    table.env_files.push_back({id, snapshot.reason});
    for (SnapshotFilePayload& file : payload.env_files) {
      for (SnapshotEntryPayload& entry : file.entries) {
        // The path keeps equal key names in different files apart: PORT in ".env" and in
        // ".env.local" gives the rows ".env:PORT" and ".env.local:PORT".
        records[file.relative_path + ":" + entry.key_name][id] = std::move(entry.value);
      }
    }
  }
  for (const auto& [row_key, present] : records) table.rows.push_back(snapshot_row(row_key, present, table.env_files));
  return table;
}

// With the key fetched first, a locked workspace is refused without waiting for the database.
Result<ComparisonTable> compare_env_files(AppState& state, const TextList& env_file_ids) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard db_lock(state.db_lock);
  return compare_env_file_records(state.db, key.view(), env_file_ids);
}

// The lock also covers decrypting and parsing, so a long list of snapshots keeps other users of
// `db_lock` waiting.
Result<ComparisonTable> compare_snapshots(AppState& state, const TextList& snapshot_ids) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard db_lock(state.db_lock);
  return compare_snapshot_payloads(state.db, key.view(), snapshot_ids);
}

// Snapshot tables go out under the same member names, so there "env_file_id" carries a snapshot id
// and "relative_path" a reason.
std::string comparison_table_json(const ComparisonTable& table) {
  std::string out;
  JsonWriter writer(out);
  writer.begin_object().key("env_files").begin_array();
  for (const ComparisonColumn& column : table.env_files) {
    writer.begin_object()
        .string_field("id", column.id)
        .string_field("relative_path", column.relative_path)
        .end_object();
  }
  writer.end_array().key("rows").begin_array();
  for (const ComparisonRow& row : table.rows) {
    writer.begin_object().string_field("key_name", row.key_name).key("cells").begin_array();
    for (const ComparisonCell& cell : row.cells) {
      writer.begin_object()
          .string_field("env_file_id", cell.env_file_id)
          .string_field("masked_value", cell.masked_value)
          .null_field("value")
          .string_field("status", cell.status)
          .end_object();
    }
    writer.end_array().string_field("status", row.status).end_object();
  }
  writer.end_array().end_object();
  return out;
}

}  // namespace mirovan
