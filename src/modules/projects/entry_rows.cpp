/*
 * Builds the SQL that inserts one entry row, adding an upsert clause when an existing row is to be
 * replaced, and then runs that prepared statement with one row's values at a time.
 */
#include "modules/projects/entry_rows.hpp"

#include <string>

namespace mirovan {

Result<EntryInsert> EntryInsert::prepare(Db& db, ExistingEntry existing) {
  // The literal 1 fills is_secret, so twelve columns take eleven parameters, numbered in the order
  // run binds them.
  std::string sql =
      "INSERT INTO env_entries (id, env_file_id, key_name, value_ciphertext, value_nonce, value_tag, key_version, "
      "is_secret, is_empty, is_placeholder, line_number, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?9, ?10, ?11)";
  if (existing == ExistingEntry::Replace) {
    // The id is left out of the update, so on a conflict the id passed to run is dropped.
    sql +=
        " ON CONFLICT(env_file_id, key_name) DO UPDATE SET value_ciphertext = excluded.value_ciphertext, "
        "value_nonce = excluded.value_nonce, value_tag = excluded.value_tag, key_version = excluded.key_version, "
        "is_empty = excluded.is_empty, is_placeholder = excluded.is_placeholder, "
        "line_number = excluded.line_number, updated_at = excluded.updated_at";
  }
  MV_TRY_ASSIGN(Stmt stmt, db.prepare(sql));
  return EntryInsert(std::move(stmt));
}

Status EntryInsert::run(std::string_view id, std::string_view env_file_id, std::string_view key_name,
                        const EntryRowValue& value, std::int64_t line_number, std::string_view now) {
  stmt_.reset();
  MV_TRY(stmt_.bind_borrowed(id, env_file_id, key_name, value.sealed.ciphertext, value.sealed.nonce, value.sealed.tag,
                             value.sealed.key_version, value.is_empty, value.is_placeholder, line_number, now));
  Status done = stmt_.run();
  // The outcome is saved first; this reset then ends the execution, so the statement is not left
  // active between rows.
  stmt_.reset();
  return done;
}

}  // namespace mirovan
