// Health findings (empty, placeholder, duplicate, missing and extra keys) and git-safety findings
// (not covered by .gitignore, tracked by git) of one scan. Neither fails.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/scanner/scanner.hpp"

namespace mirovan {

class GitTrackedQuery;

// One health finding of a scan. Its texts point into the scanned files, which must outlive it,
// and its message is put together when it is written: a monorepo's hundreds of thousands of
// findings then hold no text of their own.
struct HealthFindingDraft {
  std::string_view severity;      // "error", "warning" or "info"
  std::string_view finding_type;  // "empty", "placeholder", "duplicate", "missing" or "extra"
  const std::string* relative_path = nullptr;  // the scanned file's
  std::optional<std::string_view> key_name;    // absent for "duplicate"
  std::array<std::string_view, 4> message_parts{};

  void append_message(std::string& out) const {
    for (std::string_view part : message_parts) out.append(part);
  }
  std::string message() const {
    std::string out;
    append_message(out);
    return out;
  }
};

struct GitFindingDraft {
  std::string relative_path;
  std::string severity;      // "warning" or "error"
  std::string finding_type;  // "not_ignored" or "tracked"
  std::string message;
};

// `files` in scan order (ascending relative_path); the findings point into them.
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
