#include "modules/variables/service.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "modules/scanner/scanner.hpp"
#include "modules/variables/line_form.hpp"
#include "modules/variables/reader_check.hpp"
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

std::optional<std::size_t> find_first_entry_line(const LineList& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = trim(lines[i]);
    if (!line.empty() && line.front() != '#') return i;
  }
  return std::nullopt;
}

namespace {

bool reads_back(const std::string& line, std::string_view key, std::string_view value) {
  ParsedEnvFile parsed = parse_env_text(line);
  return parsed.entries.size() == 1 && parsed.entries[0].key == key && parsed.entries[0].value == value;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

int form_slot(LineQuote quote) {
  switch (quote) {
    case LineQuote::None: return 0;
    case LineQuote::Double: return 1;
    case LineQuote::Single: return 2;
  }
  return 0;
}

namespace {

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

}  // namespace

std::vector<EntryLineForm> entry_line_forms(std::optional<std::string_view> line, std::string_view key,
                                            std::string_view value) {
  const std::string fresh = std::string(key) + "=";
  LineParts parts = line ? line_parts(*line, key) : LineParts{};
  std::string fresh_head;
  if (parts.head.empty()) {
    parts = {fresh, {}, {}, {}};
  } else if (!dotenv_readers_read_head(std::string(parts.head) + std::string(parts.gap), key)) {
    // A head that a dotenv reader would not read as the key is written afresh.
    fresh_head = (trim(*line).starts_with("export ") ? "export " : "") + fresh;
    parts.head = fresh_head;
    parts.gap = {};
  }
  // The value keeps the quotes it had first (a quote it opens and does not close is part of it);
  // then unquoted, double, single.
  char order[3] = {'\0', '"', '\''};
  const bool quoted =
      parts.value.size() >= 2 && is_quote(parts.value.front()) && parts.value.back() == parts.value.front();
  const char own = quoted ? parts.value.front() : '\0';
  std::stable_partition(std::begin(order), std::end(order), [own](char quote) { return quote == own; });
  const std::string head(parts.head);
  std::vector<EntryLineForm> forms;
  const auto add = [&](std::string_view prefix, std::string_view suffix) {
    for (const char quote : order) {
      EntryLineForm form{static_cast<LineQuote>(quote), !suffix.empty(), std::string(prefix)};
      if (quote != '\0') form.line += quote;
      form.line += value;
      if (quote != '\0') form.line += quote;
      form.line += suffix;
      form.read_back = reads_back(form.line, key, value);
      forms.push_back(std::move(form));
    }
  };
  if (!parts.comment.empty()) add(head + std::string(parts.gap), parts.comment);
  // No blank is left dangling after an "=" with nothing behind it.
  add(value.empty() ? head : head + std::string(parts.gap), {});
  return forms;
}

std::optional<ReadingFault> fault_alone(const EntryLineForm& form, std::string_view key, std::string_view value) {
  if (!form.read_back) return ReadingFault{"Mirovan would then not read " + std::string(key) + " as written", true};
  const WrittenKey written[] = {{key, value, 1}};
  return WriteCheck("").fault(form.line + "\n", written);
}

namespace {

// The first form that reads back on its own line in every reader; the refusal of the value when
// none does.
Result<std::string> first_form_alone(const std::vector<EntryLineForm>& forms, std::string_view key,
                                     std::string_view value) {
  std::array<ReadingFault, 3> faults;
  for (const EntryLineForm& form : forms) {
    std::optional<ReadingFault> fault = fault_alone(form, key, value);
    if (!fault) return form.line;
    if (!form.commented) faults[static_cast<std::size_t>(form_slot(form.quote))] = std::move(*fault);
  }
  return value_refusal(value, faults);
}

}  // namespace

Result<std::string> format_entry_line(std::string_view key, std::string_view value) {
  MV_TRY(check_writable_key(key));
  MV_TRY(check_writable_value(value));
  return first_form_alone(entry_line_forms(std::nullopt, key, value), key, value);
}

Result<std::string> rewrite_entry_line(std::string_view line, std::string_view key, std::string_view value) {
  MV_TRY(check_writable_value(value));
  return first_form_alone(entry_line_forms(line, key, value), key, value);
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
