// Reading stored projects back for the front end: summaries and git findings as records, a
// project's detail and health findings as the JSON text of their replies. Loaders run on the
// caller's connection under its `db` lock, inside whatever transaction it has open; none needs
// the key.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "modules/projects/records.hpp"
#include "shared/result.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

struct StoredHealth;

// How much of a detail's health findings a reply carries. The page's issues panel lists at most
// kPageFindingsPerSeverity findings (frontend/src/project/issues.ts), ranked by severity in the
// reply's order, so the first that many of each severity are all it can show; a monorepo holds
// hundreds of thousands (a hundred megabytes of text) that would cost the page seconds and
// gigabytes for a count and eight rows. `Page` keeps those and writes "health_count" (the number
// of all of them) after the list; everything else is as in `Full`.
enum class DetailForm { Full, Page };
inline constexpr std::size_t kPageFindingsPerSeverity = 8;

// Every project, newest scan first (never scanned last), ties by name in byte order.
Result<std::vector<ProjectSummary>> load_project_summaries(Db& db);
// One project's; NotFound "project" when no project has that id.
Result<ProjectSummary> load_project_summary(Db& db, const std::string& project_id);
// The reply of every command that answers with a project detail: its JSON text, written straight
// from the rows; NotFound "project" as above. The append form adds it to `out`, which holds
// garbage after a failure. With `just_stored` (what the scan inside the caller's transaction has
// just written), the health findings are written from it instead of read back: the same text.
Result<std::string> load_project_detail_json(Db& db, const std::string& project_id, DetailForm form = DetailForm::Full);
Status append_project_detail_json(Db& db, const std::string& project_id, std::string& out,
                                  const StoredHealth* just_stored = nullptr, DetailForm form = DetailForm::Full);
// The project's stored health findings as the JSON list of a detail's "health": by severity
// (text, descending), type, key with none first. An unknown project gives an empty list.
Result<std::string> load_health_findings_json(Db& db, const std::string& project_id);
// Stored git findings by severity (text, descending), type; an unknown project gives none.
Result<std::vector<GitFinding>> load_git_findings(Db& db, const std::string& project_id);

// Append compact JSON, members in declaration order.
void write_project_summary_json(const ProjectSummary& summary, std::string& out);
void write_project_summaries_json(const std::vector<ProjectSummary>& summaries, std::string& out);
void write_git_findings_json(const std::vector<GitFinding>& findings, std::string& out);

}  // namespace mirovan
