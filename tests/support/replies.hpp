// The replies the commands answer with, read back for tests the way a caller reads them: a
// project detail, an import result and a list of health findings, parsed from their JSON text
// into plain records. Text that is not such a reply throws, failing the test that reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/projects/records.hpp"
#include "modules/snapshots/snapshots.hpp"
#include "shared/result.hpp"

namespace mirovan::testing {

struct MaskedEnvEntry {
  std::string id;
  std::string env_file_id;
  std::string key_name;
  std::string masked_value;  // "empty" or "********"
  std::optional<std::string> value_preview;
  bool is_secret = false;
  bool is_empty = false;
  bool is_placeholder = false;
  std::int64_t line_number = 0;
  std::string updated_at;
};

struct ParseIssueRecord {
  std::string id;
  std::string env_file_id;
  std::string issue_type;
  std::int64_t line_number = 0;
  std::string message;
};

struct EnvFileDetail {
  std::string id;
  std::string relative_path;
  std::string environment_name;
  std::string file_hash;
  bool exists_on_disk = false;
  std::optional<std::string> last_modified_at;
  std::vector<MaskedEnvEntry> entries;
  std::vector<ParseIssueRecord> parse_issues;
};

struct HealthFinding {
  std::string id;
  std::string project_id;
  std::optional<std::string> env_file_id;
  std::optional<std::string> key_name;
  std::string severity;
  std::string finding_type;
  std::string message;
};

struct ProjectDetail {
  ProjectSummary project;
  std::vector<EnvFileDetail> env_files;
  std::vector<HealthFinding> health;
  std::optional<std::int64_t> health_count;  // in the page form only
  std::vector<GitFinding> git;
  std::vector<SnapshotSummary> snapshots;
};

struct ImportResult {
  ProjectDetail detail;
  std::optional<std::string> focused_env_file_id;
  bool was_existing = false;
};

ProjectDetail read_detail(std::string_view json);
ImportResult read_import_result(std::string_view json);
std::vector<HealthFinding> read_health_findings(std::string_view json);

// A command's reply read as its record; a failure passes through unchanged.
Result<ProjectDetail> detail_of(const Result<std::string>& reply);
Result<ImportResult> import_result_of(const Result<std::string>& reply);

}  // namespace mirovan::testing
