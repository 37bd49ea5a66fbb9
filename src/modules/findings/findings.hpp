// Health findings (empty, placeholder, duplicate, missing and extra keys) and git-safety findings
// (not covered by .gitignore, tracked by git) of one scan. Neither fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modules/scanner/scanner.hpp"

namespace mirovan {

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

}  // namespace mirovan
