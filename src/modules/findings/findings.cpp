#include "modules/findings/findings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>

#include "modules/findings/gitignore.hpp"
#include "shared/huge_pages.hpp"
#include "platform/git_runner.hpp"

namespace mirovan {
namespace {

bool is_example_file(std::string_view relative_path) { return relative_path.ends_with(".env.example"); }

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

}  // namespace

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
    case HealthKind::Extra: out.append(text).append(" exists in ").append(path).append(" but not in .env.example"); return;
  }
}

std::string HealthFindingDraft::message() const {
  std::string out;
  append_message(out);
  return out;
}

std::vector<HealthFindingDraft> compute_health_findings(const std::vector<ScannedEnvFile>& files) {
  std::vector<HealthFindingDraft> findings;
  // Sorted, distinct keys per path (a later file with the same path replaces an earlier one),
  // and the union of the example files' keys: the missing and extra lists are set differences
  // of sorted ranges, in the same order a walk over ordered sets gives.
  std::vector<std::string_view> reference_keys;
  std::map<std::string_view, std::pair<const std::string*, std::vector<std::string_view>>> key_sets;

  for (const ScannedEnvFile& file : files) {
    const std::string& path = file.relative_path;
    std::vector<std::string_view> keys;
    keys.reserve(file.parsed.entries.size());
    for (const ParsedEntry& entry : file.parsed.entries) {
      keys.push_back(entry.key);
      if (entry.is_empty) {
        findings.push_back(health(HealthKind::Empty, path, entry.key));
      }
      if (entry.is_placeholder) {
        findings.push_back(health(HealthKind::Placeholder, path, entry.key));
      }
    }
    for (const ParseIssue& issue : file.parsed.issues) {
      if (issue.issue_type == "duplicate") {
        findings.push_back(health(HealthKind::Duplicate, path, issue.message));
      }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (is_example_file(path)) reference_keys.insert(reference_keys.end(), keys.begin(), keys.end());
    key_sets[path] = {&path, std::move(keys)};
  }
  if (reference_keys.empty()) return findings;
  std::sort(reference_keys.begin(), reference_keys.end());
  reference_keys.erase(std::unique(reference_keys.begin(), reference_keys.end()), reference_keys.end());

  std::size_t upper_bound = findings.size();
  for (const auto& [path, file] : key_sets) {
    if (!is_example_file(path)) upper_bound += reference_keys.size() + file.second.size();
  }
  findings.reserve(upper_bound);
  // A monorepo's list runs to hundreds of thousands: on huge pages its fresh memory costs a few
  // faults instead of thousands.
  ask_for_huge_pages(findings);

  std::vector<std::string_view> missing;
  std::vector<std::string_view> extra;
  for (const auto& [path_view, file] : key_sets) {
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
  return findings;
}

std::vector<GitFindingDraft> compute_git_findings(const std::string& root, const std::vector<ScannedEnvFile>& files) {
  return GitFindingsQuery(root, files).finish();
}

GitFindingsQuery::GitFindingsQuery(const std::string& root, const std::vector<ScannedEnvFile>& files)
    : root_(root), files_(files) {
  // One batched git query (answers as a run per file would give) instead of a process per file.
  if (root_has_git_entry(root)) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const ScannedEnvFile& file : files) paths.push_back(file.relative_path);
    git_ = std::make_unique<GitTrackedQuery>(root, std::move(paths));
  }
}

GitFindingsQuery::~GitFindingsQuery() = default;

std::vector<GitFindingDraft> GitFindingsQuery::finish() {
  const std::vector<GitignorePattern> patterns = parse_gitignore(read_root_gitignore(root_));
  std::vector<bool> tracked(files_.size(), false);
  if (git_) tracked = git_->collect();
  git_.reset();

  std::vector<GitFindingDraft> findings;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const std::string& path = files_[i].relative_path;
    if (!gitignore_covers(patterns, path)) {
      findings.push_back({path, "warning", "not_ignored", path + " is not covered by .gitignore"});
    }
    if (tracked[i]) findings.push_back({path, "error", "tracked", path + " appears to be tracked by git"});
  }
  return findings;
}

}  // namespace mirovan
