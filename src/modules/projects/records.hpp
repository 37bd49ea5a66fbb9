// What the front end is shown of a project as records: its summary and its git findings. No
// record carries a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

struct GitFinding {
  std::string id;
  std::string project_id;
  std::string env_file_id;
  std::string severity;
  std::string finding_type;
  std::string message;
};

}  // namespace mirovan
