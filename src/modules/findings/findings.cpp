#include "modules/findings/findings.hpp"

#include <sys/stat.h>

#include <map>
#include <set>

#include "modules/findings/gitignore.hpp"
#include "platform/git_runner.hpp"

namespace mirovan {
namespace {

bool is_example_file(std::string_view relative_path) { return relative_path.ends_with(".env.example"); }

HealthFindingDraft health(std::string severity, std::string type, std::string message, const std::string& path,
                          std::optional<std::string> key) {
  return {std::move(severity), std::move(type), std::move(message), path, std::move(key)};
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
  std::set<std::string> reference_keys;
  std::map<std::string, std::set<std::string>> key_sets;

  for (const ScannedEnvFile& file : files) {
    const std::string& path = file.relative_path;
    std::set<std::string> keys;
    for (const ParsedEntry& entry : file.parsed.entries) {
      keys.insert(entry.key);
      if (entry.is_empty) {
        findings.push_back(health("warning", "empty", entry.key + " is empty in " + path, path, entry.key));
      }
      if (entry.is_placeholder) {
        findings.push_back(
            health("warning", "placeholder", entry.key + " looks like a placeholder in " + path, path, entry.key));
      }
    }
    for (const ParseIssue& issue : file.parsed.issues) {
      if (issue.issue_type == "duplicate") {
        findings.push_back(health("error", "duplicate", issue.message, path, std::nullopt));
      }
    }
    if (is_example_file(path)) reference_keys.insert(keys.begin(), keys.end());
    key_sets[path] = std::move(keys);
  }
  if (reference_keys.empty()) return findings;

  for (const auto& [path, keys] : key_sets) {
    if (is_example_file(path)) continue;
    for (const std::string& key : reference_keys) {
      if (!keys.contains(key)) {
        findings.push_back(health("warning", "missing", key + " is missing from " + path, path, key));
      }
    }
    for (const std::string& key : keys) {
      if (!reference_keys.contains(key)) {
        findings.push_back(
            health("info", "extra", key + " exists in " + path + " but not in .env.example", path, key));
      }
    }
  }
  return findings;
}

std::vector<GitFindingDraft> compute_git_findings(const std::string& root, const std::vector<ScannedEnvFile>& files) {
  const std::vector<GitignorePattern> patterns = parse_gitignore(read_root_gitignore(root));
  // One batched git query (answers as a run per file would give) instead of a process per file.
  std::vector<bool> tracked(files.size(), false);
  if (root_has_git_entry(root)) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const ScannedEnvFile& file : files) paths.push_back(file.relative_path);
    tracked = git_tracked_paths(root, paths);
  }

  std::vector<GitFindingDraft> findings;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i].relative_path;
    if (!gitignore_covers(patterns, path)) {
      findings.push_back({path, "warning", "not_ignored", path + " is not covered by .gitignore"});
    }
    if (tracked[i]) findings.push_back({path, "error", "tracked", path + " appears to be tracked by git"});
  }
  return findings;
}

}  // namespace mirovan
