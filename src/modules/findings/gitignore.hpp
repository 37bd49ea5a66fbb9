// git's ignore rules over a tree's .gitignore files, as git itself applies them: anchoring by a
// leading or inner "/", folder patterns, "*", "?", "[...]", "**", "!" and "\" escapes, and a file
// below an ignored folder ignored whatever a deeper "!" says. Exclude files and global excludes
// are not part of it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mirovan {

struct GitignorePattern {
  std::string text;                // without its "!" and its trailing "/"
  std::size_t literal_length = 0;  // how much of `text` comes before its first glob character
  bool negated = false;            // the line began with "!"
  bool folders_only = false;       // the line ended with "/"
  bool name_only = false;          // no "/" inside: matched against the last path component
  bool star_then_literal = false;  // "*" followed by a literal name ending
};

// The patterns of one .gitignore text, in file order, read as git reads them: as bytes, UTF-8 or
// not, a leading byte-order mark skipped, "#" lines and empty lines dropped, a "\r" before "\n"
// dropped, trailing spaces dropped unless escaped by "\".
std::vector<GitignorePattern> parse_gitignore(std::string_view text);

// git's wildmatch on NUL-terminated texts. With `pathname`, "*", "?" and "[...]" never match a
// "/", and "**" between slashes (or at an end) matches any number of folders.
bool wildmatch(const char* pattern, const char* text, bool pathname);

// The .gitignore files of one git work tree, keyed by the folder that holds each.
class GitignoreRules {
 public:
  // `folder` is "/"-separated below the work tree's top, "" for the top itself.
  void add(std::string folder, std::string_view text);
  bool empty() const { return by_folder_.empty(); }

  // True when git would ignore the regular file at `path` (below the top): a folder on its way is
  // ignored, or the last pattern that matches it, the deepest .gitignore deciding first, is not
  // a "!" pattern.
  bool ignores_file(const std::string& path) const;

 private:
  // The pattern that decides `path`, from the .gitignore files of the folders above it.
  const GitignorePattern* deciding_pattern(const std::string& path, bool is_folder) const;
  bool folder_ignored(const std::string& folder) const;

  std::map<std::string, std::vector<GitignorePattern>, std::less<>> by_folder_;
  // Files of one folder share the folders on their way.
  mutable std::map<std::string, bool, std::less<>> folder_ignored_;
};

}  // namespace mirovan
