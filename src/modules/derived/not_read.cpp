#include "modules/derived/not_read.hpp"

#include <optional>
#include <string>

#include "modules/scanner/scanner.hpp"

namespace mirovan {

Status refuse_file_not_read(Db& db, std::string_view env_file_id, const EnvFileLocation& location) {
  // A file that was not read has that one issue, so its first issue tells.
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT CASE WHEN issue_type = ?2 THEN message END FROM parse_issues "
                                      "WHERE env_file_id = ?1 ORDER BY rowid LIMIT 1"));
  MV_TRY(stmt.bind(env_file_id, kNotReadIssueType));
  MV_TRY_ASSIGN(const bool row, stmt.step());
  if (!row) return {};
  MV_TRY_ASSIGN(const std::optional<std::string> reason, stmt.optional_text(0));
  if (!reason) return {};
  return AppError::message("cannot use " + location.relative_path + ": " + *reason);
}

}  // namespace mirovan
