#include "shared/env_parser.hpp"

#include <algorithm>
#include <unordered_set>

#include "shared/text.hpp"

namespace mirovan {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_valid_key(std::string_view key) {
  if (key.empty() || !(is_ascii_letter(key[0]) || key[0] == '_')) return false;
  return std::all_of(key.begin() + 1, key.end(),
                     [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; });
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// Strips matching outer quote pairs, repeatedly ("'x'" wrapped in double quotes becomes x).
std::string_view strip_quote_pairs(std::string_view v) {
  while (v.size() >= 2 && is_quote(v.front()) && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

// A closing quote ends the value when nothing follows it, or only white space and then a comment.
bool ends_quoted_part(std::string_view rest) {
  if (rest.empty()) return true;
  std::string_view after_space = trim_start(rest);
  return after_space.size() < rest.size() && !after_space.empty() && after_space.front() == '#';
}

// The value after trimming, unquoting and the comment cut. Quotes protect their content: a " #"
// inside them is part of the value, as env files quote values precisely to keep "#" and spaces.
std::string_view clean_value(std::string_view v) {
  if (!v.empty() && is_quote(v.front())) {
    const char q = v.front();
    for (std::size_t j = v.find(q, 1); j != std::string_view::npos; j = v.find(q, j + 1)) {
      if (ends_quoted_part(v.substr(j + 1))) return strip_quote_pairs(v.substr(1, j - 1));
    }
  }
  v = strip_quote_pairs(v);
  const std::size_t comment = v.find(" #");
  if (comment != std::string_view::npos) v = trim_end(v.substr(0, comment));
  return v;
}

// Case-insensitive for ASCII letters only; `lower` must be lower case.
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool contains_lower(std::string_view text, std::string_view lower) {
  if (lower.size() > text.size()) return false;
  for (std::size_t i = 0; i + lower.size() <= text.size(); ++i) {
    if (equals_lower(text.substr(i, lower.size()), lower)) return true;
  }
  return false;
}

}  // namespace

ParsedEnvFile parse_env_text(std::string_view text) {
  ParsedEnvFile parsed;
  const std::size_t line_estimate = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  // Every line yields an entry or an issue (a duplicate yields both); reserving both keeps growth
  // from moving records, and large reservations stay untouched pages until written.
  parsed.entries.reserve(line_estimate);
  parsed.issues.reserve(line_estimate);
  // Keys are views into `text`, which outlives this call.
  std::unordered_set<std::string_view> seen;
  seen.reserve(line_estimate);

  auto add_issue = [&](const char* type, std::string message, std::size_t line) {
    parsed.issues.push_back({type, std::move(message), line});
  };

  std::size_t start = 0;
  std::size_t line_number = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    std::string_view raw;
    if (newline == std::string_view::npos) {
      raw = text.substr(start);  // a last line without LF keeps its CR
      start = text.size();
    } else {
      raw = text.substr(start, newline - start);
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      start = newline + 1;
    }
    ++line_number;

    std::string_view line = trim(raw);
    if (line.empty()) {
      add_issue("blank", "Blank line", line_number);
      continue;
    }
    if (line.front() == '#') {
      add_issue("comment", "Comment line", line_number);
      continue;
    }
    if (line.starts_with("export ")) line.remove_prefix(7);

    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      add_issue("invalid", "Line does not contain key=value", line_number);
      continue;
    }
    const std::string_view key = trim(line.substr(0, eq));
    if (!is_valid_key(key)) {
      add_issue("invalid", "Invalid env key: " + std::string(key), line_number);
      continue;
    }
    if (!seen.insert(key).second) add_issue("duplicate", "Duplicate key: " + std::string(key), line_number);

    const std::string_view value = clean_value(trim(line.substr(eq + 1)));
    parsed.entries.push_back({std::string(key), std::string(value), line_number, value.empty(),
                              looks_like_placeholder(value)});
  }
  return parsed;
}

bool looks_like_placeholder(std::string_view value) {
  static constexpr std::string_view kWords[] = {
      "tbd",       "xxx",        "todo",        "xxxx",          "example",
      "<value>",   "changeme",   "<secret>",    "change_me",     "<example>",
      "replace_me", "placeholder", "example_value", "your_value_here", "<example_value>",
  };
  const std::string_view v = trim(value);
  if (v.empty()) return false;
  for (std::string_view word : kWords) {
    if (equals_lower(v, word)) return true;
  }
  return contains_lower(v, "your-") || contains_lower(v, "dummy");
}

}  // namespace mirovan
