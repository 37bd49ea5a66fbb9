#include "modules/findings/gitignore.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace mirovan {
namespace {

// git's own character classes: ASCII only, whatever the locale.
bool is_glob_special(unsigned char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned char c) { return is_upper(c) || is_lower(c); }
bool is_print(unsigned char c) { return c >= 0x20 && c <= 0x7e; }
bool is_punct(unsigned char c) { return is_print(c) && c != ' ' && !is_alpha(c) && !is_digit(c); }
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_xdigit(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_cntrl(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::size_t literal_length(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && !is_glob_special(static_cast<unsigned char>(text[n]))) ++n;
  return n;
}

// 1 for a class name that is not one of the POSIX ones: the whole pattern then matches nothing.
int class_matches(std::string_view name, unsigned char c) {
  if (name == "alnum") return is_alpha(c) || is_digit(c);
  if (name == "alpha") return is_alpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return is_cntrl(c);
  if (name == "digit") return is_digit(c);
  if (name == "graph") return is_print(c) && c != ' ';
  if (name == "lower") return is_lower(c);
  if (name == "print") return is_print(c);
  if (name == "punct") return is_punct(c);
  if (name == "space") return is_space(c);
  if (name == "upper") return is_upper(c);
  if (name == "xdigit") return is_xdigit(c);
  return -1;
}

enum Wild { kMatch = 0, kNoMatch = 1, kAbortAll = -1, kAbortToStarStar = -2 };

// A .gitignore comes with the project, so a hostile one must not exhaust the stack or stall the
// scan: past these bounds (far beyond any real pattern) a pattern matches nothing.
constexpr int kMaxDepth = 256;
constexpr long kMaxSteps = 10'000;
struct Budget {
  int depth = 0;
  long steps = 0;
};

// The matcher of git's wildmatch.c, step for step: its abort results are what keep "*" and "**"
// from retrying positions that cannot match, and a "**" counts as one only at the start of the
// pattern it is given or after a "/".
int dowild(const unsigned char* p, const unsigned char* text, bool pathname, Budget& budget);

int dowild_within(const unsigned char* p, const unsigned char* text, bool pathname, Budget& budget) {
  if (budget.depth >= kMaxDepth || ++budget.steps > kMaxSteps) return kAbortAll;
  ++budget.depth;
  const int result = dowild(p, text, pathname, budget);
  --budget.depth;
  return result;
}

int dowild(const unsigned char* p, const unsigned char* text, bool pathname, Budget& budget) {
  const unsigned char* const pattern = p;
  for (unsigned char p_ch; (p_ch = *p) != '\0'; ++text, ++p) {
    unsigned char t_ch = *text;
    if (t_ch == '\0' && p_ch != '*') return kAbortAll;
    switch (p_ch) {
      case '\\':
        // A "\" at the very end compares with the text's end, which never matches here.
        p_ch = *++p;
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return kNoMatch;
        continue;
      case '?':
        if (pathname && t_ch == '/') return kNoMatch;
        continue;
      case '*': {
        bool match_slash;
        if (*++p == '*') {
          const unsigned char* prev_p = p - 2;
          while (*++p == '*') {
          }
          if ((prev_p < pattern || *prev_p == '/') && (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
            // "a/**/b" also matches "a/b": try the rest with "**/" matching nothing.
            if (p[0] == '/' && dowild_within(p + 1, text, pathname, budget) == kMatch) return kMatch;
            match_slash = true;
          } else {
            match_slash = false;
          }
        } else {
          match_slash = !pathname;
        }
        if (*p == '\0') {
          // A trailing "**" matches everything; a trailing "*" only what has no more "/".
          if (!match_slash && std::strchr(reinterpret_cast<const char*>(text), '/') != nullptr) return kNoMatch;
          return kMatch;
        }
        if (!match_slash && *p == '/') {
          // One "*" before a "/" matches the rest of this path component.
          const char* slash = std::strchr(reinterpret_cast<const char*>(text), '/');
          if (slash == nullptr) return kNoMatch;
          text = reinterpret_cast<const unsigned char*>(slash);
          break;  // the loop's step consumes the "/" of both
        }
        for (;;) {
          if (t_ch == '\0') break;
          // Before a literal, skip straight to its next occurrence (not past a "/" for "*").
          if (!is_glob_special(*p)) {
            p_ch = *p;
            while ((t_ch = *text) != '\0' && (match_slash || t_ch != '/')) {
              if (t_ch == p_ch) break;
              ++text;
            }
            // At the text's end no later start can match either, as the unhurried loop would find.
            if (t_ch != p_ch) return t_ch == '\0' ? kAbortAll : kNoMatch;
          }
          const int matched = dowild_within(p, text, pathname, budget);
          if (matched != kNoMatch) {
            if (!match_slash || matched != kAbortToStarStar) return matched;
          } else if (!match_slash && t_ch == '/') {
            return kAbortToStarStar;
          }
          t_ch = *++text;
        }
        return kAbortAll;
      }
      case '[': {
        p_ch = *++p;
        const bool negated = p_ch == '!' || p_ch == '^';
        if (negated) p_ch = *++p;
        unsigned char prev_ch = 0;
        bool matched = false;
        do {
          if (p_ch == '\0') return kAbortAll;
          if (p_ch == '\\') {
            p_ch = *++p;
            if (p_ch == '\0') return kAbortAll;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch != 0 && p[1] != '\0' && p[1] != ']') {
            p_ch = *++p;
            if (p_ch == '\\') {
              p_ch = *++p;
              if (p_ch == '\0') return kAbortAll;
            }
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
            p_ch = 0;  // a range's end starts no new range
          } else if (p_ch == '[' && p[1] == ':') {
            const unsigned char* s = p += 2;
            while ((p_ch = *p) != '\0' && p_ch != ']') ++p;
            if (p_ch == '\0') return kAbortAll;
            const std::ptrdiff_t length = p - s - 1;
            if (length < 0 || p[-1] != ':') {
              // No ":]": the "[" is an ordinary member and the scan goes on after it.
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              continue;
            }
            const int in_class = class_matches(
                std::string_view(reinterpret_cast<const char*>(s), static_cast<std::size_t>(length)), t_ch);
            if (in_class < 0) return kAbortAll;
            if (in_class == 1) matched = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        } while (prev_ch = p_ch, (p_ch = *++p) != ']');
        if (matched == negated || (pathname && t_ch == '/')) return kNoMatch;
        continue;
      }
    }
  }
  return *text != '\0' ? kNoMatch : kMatch;
}

const unsigned char* bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// git's trailing-space rule: spaces at the end go, unless a "\" escapes the first of them.
std::string_view without_trailing_spaces(std::string_view line) {
  std::size_t end = line.size();
  std::size_t last_space = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (last_space == std::string_view::npos) last_space = i;
    } else if (line[i] == '\\') {
      ++i;
      if (i == line.size()) return line;
      last_space = std::string_view::npos;
    } else {
      last_space = std::string_view::npos;
    }
  }
  if (last_space != std::string_view::npos) end = last_space;
  return line.substr(0, end);
}

GitignorePattern pattern_of(std::string_view line) {
  GitignorePattern pattern;
  if (!line.empty() && line.front() == '!') {
    pattern.negated = true;
    line.remove_prefix(1);
  }
  // Measured on the line as written, trailing "/" included: "/" is no glob character.
  const std::size_t literal = literal_length(line);
  pattern.star_then_literal = !line.empty() && line.front() == '*' && literal_length(line.substr(1)) == line.size() - 1;
  if (!line.empty() && line.back() == '/') {
    pattern.folders_only = true;
    line.remove_suffix(1);
  }
  pattern.name_only = line.find('/') == std::string_view::npos;
  pattern.literal_length = std::min(literal, line.size());
  pattern.text = std::string(line);
  return pattern;
}

bool matches_name(const GitignorePattern& pattern, std::string_view name, const char* name_text) {
  const std::string_view text = pattern.text;
  if (pattern.literal_length == text.size()) return name == text;
  if (pattern.star_then_literal) return name.ends_with(text.substr(1));
  return wildmatch(pattern.text.c_str(), name_text, false);
}

// `name` is the path below the folder that holds the pattern's .gitignore.
bool matches_path(const GitignorePattern& pattern, std::string_view name, const char* name_text) {
  const char* p = pattern.text.c_str();
  std::size_t length = pattern.text.size();
  std::size_t prefix = pattern.literal_length;
  if (*p == '/') {
    ++p;
    --length;
    --prefix;
  }
  if (prefix > 0) {
    if (prefix > name.size() || std::string_view(p, prefix) != name.substr(0, prefix)) return false;
    if (length == prefix && name.size() == prefix) return true;
    p += prefix;
    name_text += prefix;
  }
  // What is left of the pattern starts a wildmatch of its own, as in git: a "**" right after the
  // literal part counts as one even when no "/" comes before it.
  return wildmatch(p, name_text, true);
}

}  // namespace

bool wildmatch(const char* pattern, const char* text, bool pathname) {
  Budget budget;
  return dowild_within(bytes(pattern), bytes(text), pathname, budget) == kMatch;
}

std::vector<GitignorePattern> parse_gitignore(std::string_view text) {
  std::vector<GitignorePattern> patterns;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.back() == '\r') line.remove_suffix(1);
    // git holds each line as a C string: it ends at a NUL byte.
    line = line.substr(0, line.find('\0'));
    patterns.push_back(pattern_of(without_trailing_spaces(line)));
  }
  return patterns;
}

void GitignoreRules::add(std::string folder, std::string_view text) {
  std::vector<GitignorePattern> patterns = parse_gitignore(text);
  if (patterns.empty()) return;
  auto& slot = by_folder_[std::move(folder)];
  slot.insert(slot.end(), std::make_move_iterator(patterns.begin()), std::make_move_iterator(patterns.end()));
  folder_ignored_.clear();
}

const GitignorePattern* GitignoreRules::deciding_pattern(const std::string& path, bool is_folder) const {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(path).substr(name_at);
  // The folders above `path`, deepest first: "a/b", "a", "".
  std::size_t end = slash == std::string::npos ? 0 : slash;
  for (;;) {
    const std::string_view folder = std::string_view(path).substr(0, end);
    auto found = by_folder_.find(folder);
    if (found != by_folder_.end()) {
      const std::size_t below_at = folder.empty() ? 0 : folder.size() + 1;
      const std::string_view below = std::string_view(path).substr(below_at);
      const std::vector<GitignorePattern>& patterns = found->second;
      for (auto pattern = patterns.rbegin(); pattern != patterns.rend(); ++pattern) {
        if (pattern->folders_only && !is_folder) continue;
        const bool matched = pattern->name_only ? matches_name(*pattern, name, path.c_str() + name_at)
                                                : matches_path(*pattern, below, path.c_str() + below_at);
        if (matched) return &*pattern;
      }
    }
    if (end == 0) return nullptr;
    const std::size_t up = path.rfind('/', end - 1);
    end = up == std::string::npos ? 0 : up;
  }
}

bool GitignoreRules::folder_ignored(const std::string& folder) const {
  auto cached = folder_ignored_.find(folder);
  if (cached != folder_ignored_.end()) return cached->second;
  const GitignorePattern* pattern = deciding_pattern(folder, true);
  const bool ignored = pattern != nullptr && !pattern->negated;
  folder_ignored_.emplace(folder, ignored);
  return ignored;
}

bool GitignoreRules::ignores_file(const std::string& path) const {
  if (by_folder_.empty()) return false;
  // git looks at each folder on the way first, from the top down, and stops at an ignored one:
  // it never reads what lies below it, so no "!" there can bring a file back.
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (folder_ignored(path.substr(0, slash))) return true;
  }
  const GitignorePattern* pattern = deciding_pattern(path, false);
  return pattern != nullptr && !pattern->negated;
}

}  // namespace mirovan
