/*
 * Builds the expected JSON text for one project from a fixed series of queries, all run through
 * one helper that turns result rows into ordered objects. The project comes first, then its env
 * files, each extended with its entries and parse issues by further queries on the file's id, then
 * the health, git and snapshot lists. Member order is insertion order, so the order of the
 * statements is part of the result. Each column list is matched to its SELECT by position and has
 * to change together with it.
 */
#include "support/detail_oracle.hpp"

#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirovan::testing {
namespace {

using Json = nlohmann::ordered_json;

// Chooses how a value that is not NULL becomes JSON: a string, a number or a boolean.
enum class Kind { Text, Integer, Flag };

// The place in the list is the result column's index; member is only the JSON name and is not
// compared with the SQL. A bare {"id"} leaves kind at Text.
struct Column {
  const char* member;
  Kind kind = Kind::Text;
};

// Every row of `sql` (bound to `id`) as an object of `columns`, in row order.
Json rows(Db& db, const char* sql, const std::string& id, const std::vector<Column>& columns) {
  sqlite3_stmt* stmt = nullptr;
  // A failed prepare leaves stmt null, so there is nothing to finalize before the throw.
  if (sqlite3_prepare_v2(db.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
  // SQLITE_TRANSIENT makes SQLite take its own copy of the id's bytes.
  sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
  // Starting from an array makes a query without rows dump as [] and not as null.
  Json list = Json::array();
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    Json row = Json::object();
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const int at = static_cast<int>(c);
      // Indexing adds the member as null at once, so a column that is NULL in SQL still appears in
      // the object, in its proper place.
      Json& value = row[columns[c].member];
      if (sqlite3_column_type(stmt, at) == SQLITE_NULL) continue;  // stays null
      switch (columns[c].kind) {
        case Kind::Text:
          // The length comes from SQLite's byte count, so text with a NUL inside is not cut short
          // there.
          value = std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, at)),
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt, at)));
          break;
        case Kind::Integer: value = sqlite3_column_int64(stmt, at); break;
        case Kind::Flag: value = sqlite3_column_int64(stmt, at) == 1; break;  // a stored flag is set by 1 alone
      }
    }
    list.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return list;
}

}  // namespace

std::string detail_oracle(Db& db, const std::string& project_id) {
  // The entries are counted through env_files, because an entry is tied to its project by
  // env_file_id. Two files with 3 and 4 entries give env_file_count 2 and key_count 7.
  const Json projects = rows(db,
                             "SELECT p.id, p.name, p.root_path, "
                             "(SELECT COUNT(*) FROM env_files WHERE project_id = p.id), "
                             "(SELECT COUNT(*) FROM env_entries WHERE env_file_id IN "
                             "(SELECT id FROM env_files WHERE project_id = p.id)), "
                             "(SELECT COUNT(*) FROM health_findings WHERE project_id = p.id), p.last_scanned_at "
                             "FROM projects p WHERE p.id = ?1",
                             project_id,
                             {{"id"},
                              {"name"},
                              {"root_path"},
                              {"env_file_count", Kind::Integer},
                              {"key_count", Kind::Integer},
                              {"health_issue_count", Kind::Integer},
                              {"last_scanned_at"}});
  // An empty array has no front to take, so an unknown id has to end here.
  if (projects.empty()) throw std::runtime_error("no project " + project_id);
  Json detail = Json::object();
  detail["project"] = projects.front();
  detail["env_files"] = rows(db,
                             "SELECT id, relative_path, environment_name, file_hash, exists_on_disk, "
                             "last_modified_at FROM env_files WHERE project_id = ?1 ORDER BY relative_path",
                             project_id,
                             {{"id"},
                              {"relative_path"},
                              {"environment_name"},
                              {"file_hash"},
                              {"exists_on_disk", Kind::Flag},
                              {"last_modified_at"}});
  // The loop holds references, so the members added below land inside detail itself, after the six
  // read from the table.
  for (Json& file : detail["env_files"]) {
    // The id is copied out first, since adding members to an ordered_json object can move those it
    // already has.
    const std::string file_id = file["id"];
    // The stored value is not selected at all: masked_value is the word empty or eight asterisks,
    // and value_preview is a constant NULL that becomes null.
    file["entries"] = rows(db,
                           "SELECT id, env_file_id, key_name, CASE WHEN is_empty = 1 THEN 'empty' ELSE '********' END, "
                           "NULL, is_secret, is_empty, is_placeholder, line_number, updated_at FROM env_entries "
                           "WHERE env_file_id = ?1 ORDER BY line_number, key_name",
                           file_id,
                           {{"id"},
                            {"env_file_id"},
                            {"key_name"},
                            {"masked_value"},
                            {"value_preview"},
                            {"is_secret", Kind::Flag},
                            {"is_empty", Kind::Flag},
                            {"is_placeholder", Kind::Flag},
                            {"line_number", Kind::Integer},
                            {"updated_at"}});
    // Issues on the same line are told apart by rowid, which gives ties a fixed order.
    file["parse_issues"] =
        rows(db,
             "SELECT id, env_file_id, issue_type, line_number, message FROM parse_issues "
             "WHERE env_file_id = ?1 ORDER BY line_number, rowid",
             file_id, {{"id"}, {"env_file_id"}, {"issue_type"}, {"line_number", Kind::Integer}, {"message"}});
  }
  // The query gives severities no rank of its own: DESC goes by the stored value, so of the texts
  // "a" and "b" the "b" rows come first.
  detail["health"] = rows(
      db,
      "SELECT id, project_id, env_file_id, key_name, severity, finding_type, message "
      "FROM health_findings WHERE project_id = ?1 "
      "ORDER BY severity DESC, finding_type, key_name, rowid",
      project_id, {{"id"}, {"project_id"}, {"env_file_id"}, {"key_name"}, {"severity"}, {"finding_type"}, {"message"}});
  detail["git"] =
      rows(db,
           "SELECT id, project_id, env_file_id, severity, finding_type, message FROM git_findings "
           "WHERE project_id = ?1 ORDER BY severity DESC, finding_type",
           project_id, {{"id"}, {"project_id"}, {"env_file_id"}, {"severity"}, {"finding_type"}, {"message"}});
  detail["snapshots"] = rows(db,
                             "SELECT id, project_id, env_file_id, reason, created_at FROM version_snapshots "
                             "WHERE project_id = ?1 ORDER BY created_at DESC",
                             project_id, {{"id"}, {"project_id"}, {"env_file_id"}, {"reason"}, {"created_at"}});
  // Without an indent argument dump writes no extra white space; it throws if a string is not
  // valid UTF-8.
  return detail.dump();
}

}  // namespace mirovan::testing
