#include "modules/findings/findings.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>

#include "modules/findings/gitignore.hpp"
#include "platform/git_runner.hpp"
#include "platform/git_work_tree.hpp"
#include "platform/unique_fd.hpp"
#include "shared/huge_pages.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

HealthFindingDraft health(HealthKind kind, const std::string& path, std::string_view text) {
  return {kind, &path, text};
}

bool root_has_git_entry(const std::string& root) {
  std::string path = root;
  if (path.empty() || path.back() != '/') path += '/';
  path += ".git";
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The ignore rules of the work tree the root belongs to, and the root's path below its top ("" when
// the root is the top: it holds a .git of its own, or no work tree lies above it).
std::string gitignore_rules(const std::string& root, bool root_has_git, const ProjectScan& scan,
                            GitignoreRules& rules) {
  std::string prefix;
  if (!root_has_git) {
    if (auto tree = enclosing_git_work_tree(root)) {
      prefix = to_valid_utf8(tree->prefix);
      // The folders from the top down to the root's parent; the root's own came with the scan.
      std::string folder = tree->top;
      std::string below;
      for (std::size_t at = 0;;) {
        if (UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fd.valid()) {
          if (auto text = read_gitignore_at(fd.get())) rules.add(to_valid_utf8(below), *text);
        }
        const std::size_t slash = tree->prefix.find('/', at);
        if (slash == std::string::npos) break;
        below = tree->prefix.substr(0, slash);
        folder = tree->top + (tree->top == "/" ? "" : "/") + below;
        at = slash + 1;
      }
    }
  }
  for (const ScannedGitignore& file : scan.gitignores) {
    std::string folder = prefix;
    if (!folder.empty() && !file.folder.empty()) folder += '/';
    folder += file.folder;
    rules.add(std::move(folder), file.text);
  }
  return prefix;
}

}  // namespace

bool is_example_file(std::string_view relative_path) { return relative_path.ends_with(".env.example"); }

std::string_view HealthFindingDraft::severity() const {
  switch (kind) {
    case HealthKind::Duplicate: return "error";
    case HealthKind::Extra: return "info";
    case HealthKind::Empty:
    case HealthKind::Placeholder:
    case HealthKind::Missing: break;
  }
  return "warning";
}

std::string_view HealthFindingDraft::finding_type() const {
  switch (kind) {
    case HealthKind::Empty: return "empty";
    case HealthKind::Placeholder: return "placeholder";
    case HealthKind::Duplicate: return "duplicate";
    case HealthKind::Missing: return "missing";
    case HealthKind::Extra: break;
  }
  return "extra";
}

std::optional<std::string_view> HealthFindingDraft::key_name() const {
  if (kind == HealthKind::Duplicate) return std::nullopt;
  return text;
}

void HealthFindingDraft::append_message(std::string& out) const {
  const std::string_view path = relative_path != nullptr ? std::string_view(*relative_path) : std::string_view();
  switch (kind) {
    case HealthKind::Empty: out.append(text).append(" is empty in ").append(path); return;
    case HealthKind::Placeholder: out.append(text).append(" looks like a placeholder in ").append(path); return;
    case HealthKind::Duplicate: out.append(text); return;
    case HealthKind::Missing: out.append(text).append(" is missing from ").append(path); return;
    case HealthKind::Extra:
      out.append(text).append(" exists in ").append(path).append(" but not in .env.example");
      return;
  }
}

std::string HealthFindingDraft::message() const {
  std::string out;
  append_message(out);
  return out;
}

void append_line_findings(std::vector<HealthFindingDraft>& findings, const std::string& path,
                          const ParsedEnvFile& parsed) {
  for (const ParsedEntry& entry : parsed.entries) {
    if (entry.is_empty) {
      findings.push_back(health(HealthKind::Empty, path, entry.key));
    }
    if (entry.is_placeholder) {
      findings.push_back(health(HealthKind::Placeholder, path, entry.key));
    }
  }
  for (const ParseIssue& issue : parsed.issues) {
    if (issue.issue_type == "duplicate") {
      findings.push_back(health(HealthKind::Duplicate, path, issue.message));
    }
  }
}

void HealthKeySets::add(const std::string& path, std::vector<std::string_view> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (is_example_file(path)) reference_keys.insert(reference_keys.end(), keys.begin(), keys.end());
  files[path] = {&path, std::move(keys)};
}

void append_key_findings(std::vector<HealthFindingDraft>& findings, HealthKeySets& sets) {
  std::vector<std::string_view>& reference_keys = sets.reference_keys;
  if (reference_keys.empty()) return;
  std::sort(reference_keys.begin(), reference_keys.end());
  reference_keys.erase(std::unique(reference_keys.begin(), reference_keys.end()), reference_keys.end());

  std::size_t upper_bound = findings.size();
  for (const auto& [path, file] : sets.files) {
    if (!is_example_file(path)) upper_bound += reference_keys.size() + file.second.size();
  }
  findings.reserve(upper_bound);
  // A monorepo's list runs to hundreds of thousands: on huge pages its fresh memory costs a few
  // faults instead of thousands.
  ask_for_huge_pages(findings);

  std::vector<std::string_view> missing;
  std::vector<std::string_view> extra;
  for (const auto& [path_view, file] : sets.files) {
    if (is_example_file(path_view)) continue;
    const std::string& path = *file.first;
    const std::vector<std::string_view>& keys = file.second;
    missing.clear();
    extra.clear();
    std::set_difference(reference_keys.begin(), reference_keys.end(), keys.begin(), keys.end(),
                        std::back_inserter(missing));
    std::set_difference(keys.begin(), keys.end(), reference_keys.begin(), reference_keys.end(),
                        std::back_inserter(extra));
    for (std::string_view key : missing) {
      findings.push_back(health(HealthKind::Missing, path, key));
    }
    for (std::string_view key : extra) {
      findings.push_back(health(HealthKind::Extra, path, key));
    }
  }
}

std::vector<HealthFindingDraft> compute_health_findings(const std::vector<ScannedEnvFile>& files) {
  std::vector<HealthFindingDraft> findings;
  // Sorted, distinct keys per path (a later file with the same path replaces an earlier one),
  // and the union of the example files' keys: the missing and extra lists are set differences
  // of sorted ranges, in the same order a walk over ordered sets gives.
  HealthKeySets key_sets;
  for (const ScannedEnvFile& file : files) {
    // Nothing is known of a file that was not read: it neither lacks nor adds a key.
    if (!file.read) continue;
    append_line_findings(findings, file.relative_path, file.parsed);
    std::vector<std::string_view> keys;
    keys.reserve(file.parsed.entries.size());
    for (const ParsedEntry& entry : file.parsed.entries) keys.push_back(entry.key);
    key_sets.add(file.relative_path, std::move(keys));
  }
  append_key_findings(findings, key_sets);
  return findings;
}

std::vector<GitFindingDraft> compute_git_findings(const std::string& root, const ProjectScan& scan) {
  return GitFindingsQuery(root, scan).finish();
}

GitFindingsQuery::GitFindingsQuery(const std::string& root, const ProjectScan& scan)
    : root_(root), scan_(scan), root_has_git_(root_has_git_entry(root)) {
  // One batched git query (answers as a run per file would give) instead of a process per file.
  if (root_has_git_) {
    std::vector<std::string> paths;
    paths.reserve(scan.files.size());
    for (const ScannedEnvFile& file : scan.files) {
      if (!is_example_file(file.relative_path)) paths.push_back(file.relative_path);
    }
    if (!paths.empty()) git_ = std::make_unique<GitTrackedQuery>(root, std::move(paths));
  }
}

GitFindingsQuery::~GitFindingsQuery() = default;

std::vector<GitFindingDraft> GitFindingsQuery::finish() {
  GitignoreRules rules;
  const std::string prefix = gitignore_rules(root_, root_has_git_, scan_, rules);
  std::vector<bool> tracked;
  if (git_) tracked = git_->collect();
  git_.reset();

  std::vector<GitFindingDraft> findings;
  std::string path_in_tree;
  std::size_t asked = 0;  // the tracked answers follow the non-example files
  for (const ScannedEnvFile& file : scan_.files) {
    const std::string& path = file.relative_path;
    if (is_example_file(path)) continue;
    path_in_tree.assign(prefix);
    if (!path_in_tree.empty()) path_in_tree += '/';
    path_in_tree += path;
    if (!rules.ignores_file(path_in_tree)) {
      findings.push_back({path, "warning", "not_ignored", path + " is not covered by .gitignore"});
    }
    if (asked < tracked.size() && tracked[asked]) {
      findings.push_back({path, "error", "tracked", path + " appears to be tracked by git"});
    }
    ++asked;
  }
  return findings;
}

}  // namespace mirovan
