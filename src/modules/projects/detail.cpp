/*
 * Reads project summaries and git findings from the database into records and writes such records
 * as JSON. Both summary loaders put their own ending on one shared SELECT and read its rows
 * through one function, so a summary has the same fields alone or in a list. The JSON writers need
 * no database and append to the caller's string.
 */
#include "modules/projects/detail.hpp"

#include <utility>

#include "shared/json_writer.hpp"

namespace mirovan {
namespace {

// Each count is a subquery of its own, so a project without files gives 0 and the counts don't
// multiply: 2 files with 3 entries in all and 4 findings give 2, 3 and 4, where joining everything
// would give 12 rows. The trailing space lets callers append their clause directly.
constexpr const char* kSummarySelect =
    "SELECT p.id, p.name, p.root_path, "
    "(SELECT COUNT(*) FROM env_files ef WHERE ef.project_id = p.id), "
    "(SELECT COUNT(*) FROM env_entries ee JOIN env_files ef ON ef.id = ee.env_file_id WHERE ef.project_id = p.id), "
    "(SELECT COUNT(*) FROM health_findings hf WHERE hf.project_id = p.id), "
    "p.last_scanned_at FROM projects p ";

// The statement must stand on a row. Column numbers follow the order of `kSummarySelect`, so the
// two have to change together.
Result<ProjectSummary> read_summary(const Stmt& stmt) {
  ProjectSummary s;
  MV_TRY_ASSIGN(s.id, stmt.text(0));
  MV_TRY_ASSIGN(s.name, stmt.text(1));
  MV_TRY_ASSIGN(s.root_path, stmt.text(2));
  MV_TRY_ASSIGN(s.env_file_count, stmt.integer(3));
  MV_TRY_ASSIGN(s.key_count, stmt.integer(4));
  MV_TRY_ASSIGN(s.health_issue_count, stmt.integer(5));
  MV_TRY_ASSIGN(s.last_scanned_at, stmt.optional_text(6));
  return s;
}

void write_summary(JsonWriter& w, const ProjectSummary& s) {
  w.begin_object()
      .string_field("id", s.id)
      .string_field("name", s.name)
      .string_field("root_path", s.root_path)
      .int_field("env_file_count", s.env_file_count)
      .int_field("key_count", s.key_count)
      .int_field("health_issue_count", s.health_issue_count)
      .optional_string_field("last_scanned_at", s.last_scanned_at)
      .end_object();
}

}  // namespace

// SQLite sorts NULL as the smallest value, so the descending order is what puts projects never
// scanned at the end.
Result<std::vector<ProjectSummary>> load_project_summaries(Db& db) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare(std::string(kSummarySelect) + "ORDER BY p.last_scanned_at DESC, p.name"));
  std::vector<ProjectSummary> summaries;
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return summaries;
    MV_TRY_ASSIGN(ProjectSummary summary, read_summary(stmt));
    summaries.push_back(std::move(summary));
  }
}

Result<ProjectSummary> load_project_summary(Db& db, const std::string& project_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare(std::string(kSummarySelect) + "WHERE p.id = ?1"));
  MV_TRY(stmt.bind(project_id));
  MV_TRY_ASSIGN(bool row, stmt.step());
  // The counts can't produce a row by themselves, so no row means no such project, not an empty
  // one.
  if (!row) return AppError::not_found("project");
  return read_summary(stmt);
}

// Severity is ordered by its spelling, so a new severity name takes its place by alphabet, not by
// gravity. Findings equal in both severity and type have no fixed order.
Result<std::vector<GitFinding>> load_git_findings(Db& db, const std::string& project_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id, project_id, env_file_id, severity, finding_type, message "
                                      "FROM git_findings WHERE project_id = ?1 ORDER BY severity DESC, finding_type"));
  MV_TRY(stmt.bind(project_id));
  std::vector<GitFinding> findings;
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return findings;
    GitFinding f;
    MV_TRY_ASSIGN(f.id, stmt.text(0));
    MV_TRY_ASSIGN(f.project_id, stmt.text(1));
    MV_TRY_ASSIGN(f.env_file_id, stmt.text(2));
    MV_TRY_ASSIGN(f.severity, stmt.text(3));
    MV_TRY_ASSIGN(f.finding_type, stmt.text(4));
    MV_TRY_ASSIGN(f.message, stmt.text(5));
    findings.push_back(std::move(f));
  }
}

void write_project_summary_json(const ProjectSummary& summary, std::string& out) {
  JsonWriter w(out);
  write_summary(w, summary);
}

// No summaries still give a valid empty array.
void write_project_summaries_json(const std::vector<ProjectSummary>& summaries, std::string& out) {
  JsonWriter w(out);
  w.begin_array();
  for (const ProjectSummary& s : summaries) write_summary(w, s);
  w.end_array();
}

void write_git_findings_json(const std::vector<GitFinding>& findings, std::string& out) {
  JsonWriter w(out);
  w.begin_array();
  for (const GitFinding& f : findings) {
    w.begin_object()
        .string_field("id", f.id)
        .string_field("project_id", f.project_id)
        .string_field("env_file_id", f.env_file_id)
        .string_field("severity", f.severity)
        .string_field("finding_type", f.finding_type)
        .string_field("message", f.message)
        .end_object();
  }
  w.end_array();
}

}  // namespace mirovan
