// Health findings (empty, placeholder, duplicate, missing and extra keys) and git-safety findings
// (not covered by .gitignore, tracked by git) of one scan. Neither fails.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/scanner/scanner.hpp"

namespace mirovan {

class GitTrackedQuery;

struct HealthFindingDraft {
  std::string severity;      // "error", "warning" or "info"
  std::string finding_type;  // "empty", "placeholder", "duplicate", "missing" or "extra"
  std::string message;
  std::optional<std::string> relative_path;
  std::optional<std::string> key_name;  // absent for "duplicate"
};

struct GitFindingDraft {
  std::string relative_path;
  std::string severity;      // "warning" or "error"
  std::string finding_type;  // "not_ignored" or "tracked"
  std::string message;
};

// `files` in scan order (ascending relative_path).
std::vector<HealthFindingDraft> compute_health_findings(const std::vector<ScannedEnvFile>& files);
// Reads root/.gitignore and asks git (only when root/.git exists) about each file.
std::vector<GitFindingDraft> compute_git_findings(const std::string& root, const std::vector<ScannedEnvFile>& files);

// compute_git_findings in two halves, so a scan's own writes run while git reads its index: git
// (when root/.git exists) starts here, and finish() reads root/.gitignore, waits for git and
// gives the findings. `files` must outlive the query.
class GitFindingsQuery {
 public:
  GitFindingsQuery(const std::string& root, const std::vector<ScannedEnvFile>& files);
  ~GitFindingsQuery();
  GitFindingsQuery(const GitFindingsQuery&) = delete;
  GitFindingsQuery& operator=(const GitFindingsQuery&) = delete;

  // Call once.
  std::vector<GitFindingDraft> finish();

 private:
  std::string root_;
  const std::vector<ScannedEnvFile>& files_;
  std::unique_ptr<GitTrackedQuery> git_;
};

}  // namespace mirovan
