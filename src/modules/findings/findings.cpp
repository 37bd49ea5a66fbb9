#include "modules/findings/findings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>

#include "modules/findings/gitignore.hpp"
#include "platform/git_runner.hpp"

namespace mirovan {
namespace {

bool is_example_file(std::string_view relative_path) { return relative_path.ends_with(".env.example"); }

HealthFindingDraft health(std::string_view severity, std::string_view type, const std::string& path,
                          std::optional<std::string_view> key, std::array<std::string_view, 4> message) {
  return {severity, type, &path, key, message};
}

bool root_has_git_entry(const std::string& root) {
  std::string path = root;
  if (path.empty() || path.back() != '/') path += '/';
  path += ".git";
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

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
        findings.push_back(health("warning", "empty", path, entry.key, {entry.key, " is empty in ", path}));
      }
      if (entry.is_placeholder) {
        findings.push_back(
            health("warning", "placeholder", path, entry.key, {entry.key, " looks like a placeholder in ", path}));
      }
    }
    for (const ParseIssue& issue : file.parsed.issues) {
      if (issue.issue_type == "duplicate") {
        findings.push_back(health("error", "duplicate", path, std::nullopt, {issue.message}));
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
      findings.push_back(health("warning", "missing", path, key, {key, " is missing from ", path}));
    }
    for (std::string_view key : extra) {
      findings.push_back(health("info", "extra", path, key, {key, " exists in ", path, " but not in .env.example"}));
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
