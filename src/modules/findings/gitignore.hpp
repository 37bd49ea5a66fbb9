// The simple .gitignore matcher used by the git-safety check: whole names or paths, one leading or
// trailing "*" run, and "!" lines that uncover again. No anchoring, folders, "?", brackets or "**".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirovan {

struct GitignorePattern {
  std::string text;
  bool negated = false;  // the line began with "!"
};

// Patterns of a .gitignore text, in file order (lines trimmed; blank and "#" lines dropped).
std::vector<GitignorePattern> parse_gitignore(std::string_view text);
// The text of root/.gitignore when it is a regular UTF-8 file of at most 1 MiB, else "".
std::string read_root_gitignore(const std::string& root);
// True when the last pattern that matches `relative_path` is not negated.
bool gitignore_covers(const std::vector<GitignorePattern>& patterns, std::string_view relative_path);

}  // namespace mirovan
