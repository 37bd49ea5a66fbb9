#include "modules/findings/gitignore.hpp"

#include "platform/regular_file.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

// Larger files are not read: a .gitignore is small, and a huge one would stall every scan.
constexpr std::size_t kGitignoreLimit = 1024 * 1024;

bool pattern_matches(std::string_view pattern, std::string_view path, std::string_view name) {
  if (pattern == name || pattern == path) return true;
  if (pattern.ends_with('*')) {
    std::string_view prefix = pattern;
    while (prefix.ends_with('*')) prefix.remove_suffix(1);
    if (path.starts_with(prefix) || name.starts_with(prefix)) return true;
  }
  if (pattern.starts_with('*')) {
    std::string_view suffix = pattern;
    while (suffix.starts_with('*')) suffix.remove_prefix(1);
    if (path.ends_with(suffix) || name.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

std::vector<GitignorePattern> parse_gitignore(std::string_view text) {
  std::vector<GitignorePattern> patterns;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Trimming also removes the "\r" of CRLF line ends.
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    GitignorePattern pattern;
    if (line.front() == '!') {
      pattern.negated = true;
      line.remove_prefix(1);
      if (line.empty()) continue;
    }
    pattern.text = std::string(line);
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

std::string read_root_gitignore(const std::string& root) {
  std::string path = root;
  if (path.empty() || path.back() != '/') path += '/';
  path += ".gitignore";
  auto content = read_regular_file(path, kGitignoreLimit);
  if (!content.ok() || content->exceeds_limit || !is_valid_utf8(content->bytes)) return {};
  return std::move(content->bytes);
}

bool gitignore_covers(const std::vector<GitignorePattern>& patterns, std::string_view relative_path) {
  const std::size_t slash = relative_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
  bool covered = false;
  for (const GitignorePattern& pattern : patterns) {
    if (pattern_matches(pattern.text, relative_path, name)) covered = !pattern.negated;
  }
  return covered;
}

}  // namespace mirovan
