// What the front end is shown of a project: summaries, files with masked entries, parse issues
// and findings. No record carries a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/snapshots/snapshots.hpp"

namespace mirovan {

struct ProjectSummary {
  std::string id;
  std::string name;
  std::string root_path;
  std::int64_t env_file_count = 0;
  std::int64_t key_count = 0;
  std::int64_t health_issue_count = 0;  // findings of every severity
  std::optional<std::string> last_scanned_at;
};

struct MaskedEnvEntry {
  std::string id;
  std::string env_file_id;
  std::string key_name;
  std::string masked_value;                  // "empty" or "********"
  std::optional<std::string> value_preview;  // always none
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
  std::string file_hash;  // empty for a file stored without its bytes
  bool exists_on_disk = false;
  std::optional<std::string> last_modified_at;
  std::vector<MaskedEnvEntry> entries;         // by line number, then key
  std::vector<ParseIssueRecord> parse_issues;  // by line number
};

struct HealthFinding {
  std::string id;
  std::string project_id;
  std::optional<std::string> env_file_id;
  std::optional<std::string> key_name;  // none for findings about a line
  std::string severity;
  std::string finding_type;
  std::string message;
};

struct GitFinding {
  std::string id;
  std::string project_id;
  std::string env_file_id;
  std::string severity;
  std::string finding_type;
  std::string message;
};

struct ProjectDetail {
  ProjectSummary project;
  std::vector<EnvFileDetail> env_files;  // by relative path, byte order
  std::vector<HealthFinding> health;
  std::vector<GitFinding> git;
  std::vector<SnapshotSummary> snapshots;  // newest first
};

}  // namespace mirovan
