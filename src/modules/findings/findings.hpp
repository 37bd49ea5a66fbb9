// Health findings (empty, placeholder, duplicate, missing and extra keys) and git-safety findings
// (not covered by .gitignore, tracked by git) of one scan. Neither fails.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/scanner/scanner.hpp"

namespace mirovan {

class GitTrackedQuery;

enum class HealthKind : std::uint8_t { Empty, Placeholder, Duplicate, Missing, Extra };

// One health finding of a scan. It points into the scanned files, which must outlive it, and its
// texts follow from its kind: a monorepo's hundreds of thousands of findings then take 32 bytes
// each and no text of their own.
struct HealthFindingDraft {
  HealthKind kind = HealthKind::Empty;
  const std::string* relative_path = nullptr;  // the scanned file's
  std::string_view text;                       // the key name; for a duplicate, the parser's message

  std::string_view severity() const;                 // "error", "warning" or "info"
  std::string_view finding_type() const;             // "empty", "placeholder", "duplicate", "missing" or "extra"
  std::optional<std::string_view> key_name() const;  // absent for "duplicate"
  void append_message(std::string& out) const;
  std::string message() const;
};

struct GitFindingDraft {
  std::string relative_path;
  std::string severity;      // "warning" or "error"
  std::string finding_type;  // "not_ignored" or "tracked"
  std::string message;
};

// An example file is meant to be committed and shared: the git rules pass it over, and its keys
// are the ones every other file is measured against.
bool is_example_file(std::string_view relative_path);

// `files` in scan order (ascending relative_path); the findings point into them. The list holds
// the line findings of every file read, file by file (append_line_findings), then the missing
// and extra keys of each (append_key_findings).
std::vector<HealthFindingDraft> compute_health_findings(const std::vector<ScannedEnvFile>& files);

// One file's findings of its own lines: per entry in line order its "empty", then its
// "placeholder" finding; then a "duplicate" finding per duplicate issue. They point into `path`
// and `parsed`.
void append_line_findings(std::vector<HealthFindingDraft>& findings, const std::string& path,
                          const ParsedEnvFile& parsed);

// The distinct keys of every file read, by relative path in byte order, and the example files'
// keys, which the others are measured against. Views into what the caller keeps.
struct HealthKeySets {
  std::map<std::string_view, std::pair<const std::string*, std::vector<std::string_view>>> files;
  std::vector<std::string_view> reference_keys;
  // A later file with the same path replaces an earlier one.
  void add(const std::string& path, std::vector<std::string_view> keys);
};

// The "missing" and "extra" findings, file by file in path order; none without reference keys.
void append_key_findings(std::vector<HealthFindingDraft>& findings, HealthKeySets& sets);
// For each file but the examples: "not_ignored" unless git's ignore rules over the scanned
// .gitignore files (and, for a root inside a larger work tree without a .git of its own, those
// of the folders above it up to that tree's top) ignore it; "tracked" when git (only when
// root/.git exists) reports it tracked.
std::vector<GitFindingDraft> compute_git_findings(const std::string& root, const ProjectScan& scan);

// compute_git_findings in two halves, so a scan's own writes run while git reads its index: git
// (when root/.git exists) starts here, and finish() matches the ignore rules, waits for git and
// gives the findings. `scan` must outlive the query.
class GitFindingsQuery {
 public:
  GitFindingsQuery(const std::string& root, const ProjectScan& scan);
  ~GitFindingsQuery();
  GitFindingsQuery(const GitFindingsQuery&) = delete;
  GitFindingsQuery& operator=(const GitFindingsQuery&) = delete;

  // Call once.
  std::vector<GitFindingDraft> finish();

 private:
  std::string root_;
  const ProjectScan& scan_;
  bool root_has_git_ = false;
  std::unique_ptr<GitTrackedQuery> git_;
};

}  // namespace mirovan
