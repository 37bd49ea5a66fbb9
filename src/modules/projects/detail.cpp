#include "modules/projects/detail.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "modules/projects/detail_json.hpp"
#include "modules/projects/finding_order.hpp"
#include "shared/json_writer.hpp"

namespace mirovan {
namespace {

constexpr const char* kSummarySelect =
    "SELECT p.id, p.name, p.root_path, "
    "(SELECT COUNT(*) FROM env_files ef WHERE ef.project_id = p.id), "
    "(SELECT COUNT(*) FROM env_entries ee JOIN env_files ef ON ef.id = ee.env_file_id WHERE ef.project_id = p.id), "
    "(SELECT COUNT(*) FROM health_findings hf WHERE hf.project_id = p.id), "
    "p.last_scanned_at FROM projects p ";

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

Result<std::vector<EnvFileDetail>> load_env_files(Db& db, const std::string& project_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id, relative_path, environment_name, file_hash, exists_on_disk, "
                                      "last_modified_at FROM env_files WHERE project_id = ?1 ORDER BY relative_path"));
  MV_TRY(stmt.bind(project_id));
  std::vector<EnvFileDetail> files;
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return files;
    EnvFileDetail f;
    MV_TRY_ASSIGN(f.id, stmt.text(0));
    MV_TRY_ASSIGN(f.relative_path, stmt.text(1));
    MV_TRY_ASSIGN(f.environment_name, stmt.text(2));
    MV_TRY_ASSIGN(f.file_hash, stmt.text(3));
    MV_TRY_ASSIGN(f.exists_on_disk, stmt.flag(4));
    MV_TRY_ASSIGN(f.last_modified_at, stmt.optional_text(5));
    files.push_back(std::move(f));
  }
}

// Entries and issues are read for the whole project at once, then handed to their files.
Status load_entries(Db& db, const std::string& project_id, std::vector<EnvFileDetail>& files,
                    const std::unordered_map<std::string, std::size_t>& index) {
  MV_TRY_ASSIGN(Stmt stmt,
                db.prepare("SELECT ee.is_empty, ee.id, ee.env_file_id, ee.key_name, ee.is_secret, ee.is_placeholder, "
                           "ee.line_number, ee.updated_at FROM env_entries ee "
                           "JOIN env_files ef ON ef.id = ee.env_file_id WHERE ef.project_id = ?1 "
                           "ORDER BY ee.env_file_id, ee.line_number, ee.key_name"));
  MV_TRY(stmt.bind(project_id));
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return {};
    MaskedEnvEntry e;
    MV_TRY_ASSIGN(e.is_empty, stmt.flag(0));
    e.masked_value = e.is_empty ? "empty" : "********";
    MV_TRY_ASSIGN(e.id, stmt.text(1));
    MV_TRY_ASSIGN(e.env_file_id, stmt.text(2));
    MV_TRY_ASSIGN(e.key_name, stmt.text(3));
    MV_TRY_ASSIGN(e.is_secret, stmt.flag(4));
    MV_TRY_ASSIGN(e.is_placeholder, stmt.flag(5));
    MV_TRY_ASSIGN(e.line_number, stmt.integer(6));
    MV_TRY_ASSIGN(e.updated_at, stmt.text(7));
    auto file = index.find(e.env_file_id);
    if (file != index.end()) files[file->second].entries.push_back(std::move(e));
  }
}

Status load_parse_issues(Db& db, const std::string& project_id, std::vector<EnvFileDetail>& files,
                         const std::unordered_map<std::string, std::size_t>& index) {
  // rowid keeps issues of one line in the order they were stored.
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT pi.id, pi.env_file_id, pi.issue_type, pi.line_number, pi.message "
                                      "FROM parse_issues pi JOIN env_files ef ON ef.id = pi.env_file_id "
                                      "WHERE ef.project_id = ?1 ORDER BY pi.env_file_id, pi.line_number, pi.rowid"));
  MV_TRY(stmt.bind(project_id));
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return {};
    ParseIssueRecord issue;
    MV_TRY_ASSIGN(issue.id, stmt.text(0));
    MV_TRY_ASSIGN(issue.env_file_id, stmt.text(1));
    MV_TRY_ASSIGN(issue.issue_type, stmt.text(2));
    MV_TRY_ASSIGN(issue.line_number, stmt.integer(3));
    MV_TRY_ASSIGN(issue.message, stmt.text(4));
    auto file = index.find(issue.env_file_id);
    if (file != index.end()) files[file->second].parse_issues.push_back(std::move(issue));
  }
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

void write_git(JsonWriter& w, const std::vector<GitFinding>& findings) {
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

// Sorts findings read in stored order into reply order.
void put_in_reply_order(std::vector<HealthFinding>& stored) {
  const std::vector<std::uint32_t> order = reply_order(stored);
  // Put the rows in that order in place, one cycle of the permutation at a time.
  std::vector<bool> placed(order.size(), false);
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (placed[start]) continue;
    HealthFinding held = std::move(stored[start]);
    std::size_t at = start;
    while (true) {
      placed[at] = true;
      const std::size_t from = order[at];
      if (from == start) break;
      stored[at] = std::move(stored[from]);
      at = from;
    }
    stored[at] = std::move(held);
  }
}

HealthFindingMembers finding_members(const HealthFinding& f) {
  return {f.id,           f.project_id, JsonPiece::optional(f.env_file_id), JsonPiece::optional(f.key_name), f.severity,
          f.finding_type, f.message};
}

}  // namespace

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
  if (!row) return AppError::not_found("project");
  return read_summary(stmt);
}

Result<ProjectDetail> load_project_detail(Db& db, const std::string& project_id) {
  ProjectDetail detail;
  MV_TRY_ASSIGN(detail.project, load_project_summary(db, project_id));
  MV_TRY_ASSIGN(detail.env_files, load_env_files(db, project_id));
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(detail.env_files.size());
  for (std::size_t i = 0; i < detail.env_files.size(); ++i) index.emplace(detail.env_files[i].id, i);
  MV_TRY(load_entries(db, project_id, detail.env_files, index));
  MV_TRY(load_parse_issues(db, project_id, detail.env_files, index));
  // The summary has just counted the rows: the list is sized once, not regrown while read.
  MV_TRY_ASSIGN(detail.health,
                load_health_findings(db, project_id, static_cast<std::size_t>(detail.project.health_issue_count)));
  MV_TRY_ASSIGN(detail.git, load_git_findings(db, project_id));
  MV_TRY_ASSIGN(detail.snapshots, list_snapshots(db, project_id));
  return detail;
}

Result<std::vector<HealthFinding>> load_health_findings(Db& db, const std::string& project_id) {
  return load_health_findings(db, project_id, 0);
}

// SQLite would sort the whole rows, hundreds of thousands in a monorepo, at several times the
// cost of reading them; they are read in rowid order and sorted by the statement's rules here.
Result<std::vector<HealthFinding>> load_health_findings(Db& db, const std::string& project_id, std::size_t expected) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id, project_id, env_file_id, key_name, severity, finding_type, message "
                                      "FROM health_findings WHERE project_id = ?1 ORDER BY rowid"));
  MV_TRY(stmt.bind(project_id));
  std::vector<HealthFinding> stored;
  stored.reserve(expected);
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    HealthFinding& f = stored.emplace_back();
    MV_TRY_ASSIGN(f.id, stmt.text(0));
    MV_TRY_ASSIGN(f.project_id, stmt.text(1));
    MV_TRY_ASSIGN(f.env_file_id, stmt.optional_text(2));
    MV_TRY_ASSIGN(f.key_name, stmt.optional_text(3));
    MV_TRY_ASSIGN(f.severity, stmt.text(4));
    MV_TRY_ASSIGN(f.finding_type, stmt.text(5));
    MV_TRY_ASSIGN(f.message, stmt.text(6));
  }
  put_in_reply_order(stored);
  return stored;
}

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

void write_project_summaries_json(const std::vector<ProjectSummary>& summaries, std::string& out) {
  JsonWriter w(out);
  w.begin_array();
  for (const ProjectSummary& s : summaries) write_summary(w, s);
  w.end_array();
}

void write_project_detail_json(const ProjectDetail& detail, std::string& out) {
  DetailJsonWriter w(out);
  w.begin(detail.project);
  for (const EnvFileDetail& f : detail.env_files) {
    w.begin_file({f.id, f.relative_path, f.environment_name, f.file_hash, f.exists_on_disk,
                  JsonPiece::optional(f.last_modified_at)});
    for (const MaskedEnvEntry& e : f.entries) {
      w.entry({e.id, e.env_file_id, e.key_name, e.masked_value, JsonPiece::optional(e.value_preview), e.is_secret,
               e.is_empty, e.is_placeholder, e.line_number, e.updated_at});
    }
    w.begin_issues();
    for (const ParseIssueRecord& i : f.parse_issues)
      w.issue({i.id, i.env_file_id, i.issue_type, i.line_number, i.message});
    w.end_file();
  }
  w.begin_health();
  for (const HealthFinding& f : detail.health) w.finding(finding_members(f));
  w.end(detail.git, detail.snapshots);
}

void write_health_findings_json(const std::vector<HealthFinding>& findings, std::string& out) {
  out += '[';
  bool first = true;
  for (const HealthFinding& f : findings) DetailJsonWriter::append_health_finding(out, first, finding_members(f));
  out += ']';
}

void write_git_findings_json(const std::vector<GitFinding>& findings, std::string& out) {
  JsonWriter w(out);
  write_git(w, findings);
}

}  // namespace mirovan
