#include "modules/variables/service.hpp"

#include <algorithm>
#include <iterator>

#include "modules/scanner/scanner.hpp"
#include "modules/variables/line_form.hpp"
#include "shared/env_parser.hpp"
#include "shared/hash.hpp"
#include "shared/text.hpp"

namespace mirovan {

LineList split_lines(std::string_view text) {
  LineList lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, newline - start));
    start = newline + 1;
  }
  return lines;
}

std::string join_lines(const LineList& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

bool line_defines_key(std::string_view line, std::string_view key) {
  std::string_view rest = trim(line);
  if (rest.empty() || rest.front() == '#') return false;
  if (rest.starts_with("export ")) rest.remove_prefix(7);
  const std::size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return false;
  return trim(rest.substr(0, eq)) == key;
}

std::optional<std::size_t> find_key_line(const LineList& lines, std::string_view key) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (line_defines_key(lines[i], key)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_first_entry_line(const LineList& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = trim(lines[i]);
    if (!line.empty() && line.front() != '#') return i;
  }
  return std::nullopt;
}

std::string remove_line(LineList& lines, std::size_t index) {
  std::string line = std::move(lines[index]);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
  return line;
}

void insert_line(LineList& lines, std::size_t index, std::string line) {
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
}

std::optional<std::size_t> entry_line_index(const LineList& lines, std::string_view key, std::int64_t line_number) {
  if (line_number >= 1 && static_cast<std::uint64_t>(line_number) <= lines.size()) {
    const auto index = static_cast<std::size_t>(line_number - 1);
    if (line_defines_key(lines[index], key)) return index;
  }
  return find_key_line(lines, key);
}

namespace {

bool reads_back(const std::string& line, std::string_view key, std::string_view value) {
  ParsedEnvFile parsed = parse_env_text(line);
  return parsed.entries.size() == 1 && parsed.entries[0].key == key && parsed.entries[0].value == value;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// A defining line cut around its value: `head` up to and including the "=", `gap` the blanks
// after it, `value` what follows up to `comment`, a trailing " # ..." with the blanks before it.
struct LineParts {
  std::string_view head;
  std::string_view gap;
  std::string_view value;
  std::string_view comment;
};

// Comment candidates tried before a line's comment is given up (a quoted value full of " #").
constexpr int kCommentTries = 16;

// Where the parser ends the value is found by asking it: the comment is the first blank-and-"#"
// tail whose removal leaves the value it reads. A line's trailing blanks (its "\r" too) go.
// No head when the parser does not read the line as `key`: the caller then writes a fresh line.
LineParts line_parts(std::string_view line, std::string_view key) {
  line = trim_end(line);
  LineParts parts;
  const std::size_t eq = line.find('=');
  ParsedEnvFile whole = parse_env_text(line);
  if (eq == std::string_view::npos || whole.entries.size() != 1 || whole.entries[0].key != key) return parts;
  parts.head = line.substr(0, eq + 1);
  std::string_view rest = line.substr(eq + 1);
  const std::string_view value = trim_start(rest);
  parts.gap = rest.substr(0, rest.size() - value.size());
  parts.value = value;

  const std::string read(whole.entries[0].value);
  const std::string prefix = std::string(parts.head) + std::string(parts.gap);
  int tries = 0;
  for (std::size_t hash = value.find('#', 1); hash != std::string_view::npos && tries < kCommentTries;
       hash = value.find('#', hash + 1)) {
    const std::size_t start = trim_end(value.substr(0, hash)).size();
    if (start == hash) continue;
    ++tries;
    if (reads_back(prefix + std::string(value.substr(0, start)), key, read)) {
      parts.value = value.substr(0, start);
      parts.comment = value.substr(start);
      break;
    }
  }
  return parts;
}

// The first of the quotings (`first` before the others) whose line every reader reads back as
// `value`: our parser (asked on the whole line) and the dotenv readers of the user's programs.
std::optional<std::string> quoted_line(std::string_view prefix, std::string_view value, std::string_view suffix,
                                       std::string_view key, char first) {
  // Unquoted, double, single; `first` moved to the front.
  char order[3] = {'\0', '"', '\''};
  std::stable_partition(std::begin(order), std::end(order), [first](char quote) { return quote == first; });
  for (char quote : order) {
    if (line_form_problem(static_cast<LineQuote>(quote), value, suffix)) continue;
    std::string line(prefix);
    if (quote != '\0') line += quote;
    line += value;
    if (quote != '\0') line += quote;
    line += suffix;
    if (reads_back(line, key, value)) return line;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> format_entry_line(std::string_view key, std::string_view value) {
  MV_TRY(check_writable_key(key));
  if (auto line = quoted_line(std::string(key) + "=", value, {}, key, '\0')) return std::move(*line);
  return unwritable_value_error(value);
}

Result<std::string> rewrite_entry_line(std::string_view line, std::string_view key, std::string_view value) {
  LineParts parts = line_parts(line, key);
  if (parts.head.empty()) return format_entry_line(key, value);
  // A head that a dotenv reader would not read as the key is written afresh.
  std::string fresh_head;
  if (!dotenv_readers_read_head(std::string(parts.head) + std::string(parts.gap), key)) {
    fresh_head = (trim(line).starts_with("export ") ? "export " : "") + std::string(key) + "=";
    parts.head = fresh_head;
    parts.gap = {};
  }
  // The value keeps the quotes it had when they still read back.
  const char first = !parts.value.empty() && is_quote(parts.value.front()) ? parts.value.front() : '\0';
  const std::string head(parts.head);
  if (!parts.comment.empty()) {
    if (auto kept = quoted_line(head + std::string(parts.gap), value, parts.comment, key, first))
      return std::move(*kept);
  }
  // No blank is left dangling after an "=" with nothing behind it.
  const std::string prefix = value.empty() ? head : head + std::string(parts.gap);
  if (auto bare = quoted_line(prefix, value, {}, key, first)) return std::move(*bare);
  return unwritable_value_error(value);
}

Status refuse_unquotable_value(std::string_view value) {
  MV_TRY(format_entry_line("KEY", value));
  return {};
}

Status check_file_hash(std::string_view content, std::string_view stored_hash) {
  if (stored_hash.empty() || sha256_hex(content) == stored_hash) return {};
  return AppError::message(kModifiedExternallyMessage);
}

Status refuse_line_breaks(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) return AppError::message(kLineBreakMessage);
  return {};
}

Status refuse_long_key(std::string_view key) {
  if (key.size() > kMaxKeyBytes) return AppError::message(kKeyTooLongMessage);
  return {};
}

Status refuse_line_past_limit(std::string_view key, std::string_view value) {
  // The shortest line it can be: key, "=", the value bare and a line end.
  if (key.size() + value.size() + 2 > kWriteLimitBytes) return AppError::message(kTooLargeMessage);
  return {};
}

Status refuse_unreadable_value(std::string_view value) {
  if (value.size() > kScanLimitBytes) return AppError::message(kTooLargeMessage);
  return {};
}

}  // namespace mirovan
