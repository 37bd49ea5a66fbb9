// The env parser on any bytes: every line is accounted for (a byte order mark at the start said on
// line 1; the lines of a value read across lines belong to its entry), keys obey the key rule, the
// flags agree with the value, an entry's lines parse the same alone as inside its file, a written
// key=value line reads back the same value whenever the value can be written verbatim, and the
// line the editor writes for an entry (quoted where needed, across lines for a value that holds
// line breaks) reads back its value.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "modules/variables/service.hpp"
#include "shared/env_parser.hpp"
#include "shared/text.hpp"

namespace {

using mirovan::fuzz::check;

bool is_key_char(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter || c == '_' || (!first && c >= '0' && c <= '9');
}

bool obeys_key_rule(std::string_view key) {
  if (key.empty()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (!is_key_char(key[i], i == 0)) return false;
  }
  return true;
}

// The lines as the parser must cut them: at each LF, with one CR before it removed; the text
// after the last LF is a line only when not empty, and keeps its CR.
// The text's lines, each with its line end ("\n", and a "\r" before it) when `ended`.
std::vector<std::string_view> cut_lines(std::string_view text, bool ended = false) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start + (ended ? 1 : 0));
    if (!ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// The values that key + "=" + value reads back unchanged. The others: values with white space at
// either end (trimmed on reading), values holding " #" (the comment cut), and values that begin
// with a quote and either end with the same quote (unquoted on reading) or hold that quote
// followed by white space and "#" (read as a quoted value followed by a comment).
bool reads_back_verbatim(std::string_view v) {
  if (mirovan::trim(v) != v) return false;
  if (v.find(" #") != std::string_view::npos) return false;
  if (!v.empty() && is_quote(v.front())) {
    const char q = v.front();
    if (v.size() >= 2 && v.back() == q) return false;
    for (std::size_t j = v.find(q, 1); j != std::string_view::npos; j = v.find(q, j + 1)) {
      const std::string_view rest = v.substr(j + 1);
      const std::string_view after = mirovan::trim_start(rest);
      if (after.size() < rest.size() && !after.empty() && after.front() == '#') return false;
    }
  }
  return true;
}

bool is_plain(std::string_view v) {
  for (char c : v) {
    if (c < 0x20 || c > 0x7E || c == '#' || c == '\'' || c == '"' || c == '`' || c == '\\') return false;
  }
  return v.empty() || (v.front() != ' ' && v.back() != ' ');
}

void check_write_back(const mirovan::ParsedEntry& entry) {
  const bool one_line = entry.value.find('\n') == std::string_view::npos;
  const std::string line = std::string(entry.key) + "=" + std::string(entry.value);
  const mirovan::ParsedEnvFile again = mirovan::parse_env_text(line);
  const bool same = again.issues.empty() && again.entries.size() == 1 && again.entries[0].key == entry.key &&
                    again.entries[0].value == entry.value;
  if (one_line) {
    check(same == reads_back_verbatim(entry.value), "written key=value reads back exactly the verbatim-safe values",
          line);
  }

  const auto written = mirovan::format_entry_line(entry.key, entry.value);
  // Node's dotenv and python-dotenv must read the line back too, so some parsed values cannot be
  // written in any form; one of printable ASCII without quotes, "#" or "\\", trimmed, always can.
  check(written.ok() || !is_plain(entry.value), "the editor can write every plain parsed value", entry.value);
  if (!written.ok()) {
    check(mirovan::app_error_to_string(written.error()).starts_with("env value"),
          "a parsed entry is refused for its value, never for its key", entry.key);
    return;
  }
  const mirovan::ParsedEnvFile reread = mirovan::parse_env_text(written.value());
  check(reread.issues.empty() && reread.entries.size() == 1 && reread.entries[0].key == entry.key &&
            reread.entries[0].value == entry.value,
        "the editor's line for a parsed entry reads back its value", written.value());
  check(one_line || reread.entries[0].line_count > 1, "a value with line breaks is written across lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const mirovan::ParsedEnvFile parsed = mirovan::parse_env_text(text);
  // A byte order mark at the start is no part of line 1, and is said there first.
  const bool marked = text.starts_with(mirovan::kByteOrderMark);
  const std::string_view body = marked ? text.substr(mirovan::kByteOrderMark.size()) : text;
  const std::vector<std::string_view> lines = cut_lines(body);
  const std::vector<std::string_view> ended_lines = cut_lines(body, true);

  // Walk entries and issues together, line by line.
  std::size_t e = 0;
  std::size_t i = 0;
  if (marked) {
    check(!parsed.issues.empty() && parsed.issues[0].issue_type == mirovan::kByteOrderMarkIssue &&
              parsed.issues[0].line_number == 1,
          "a byte order mark is said on line 1");
    i = 1;
  }
  std::set<std::string_view> seen;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    const bool has_entry = e < parsed.entries.size() && parsed.entries[e].line_number == n;
    if (has_entry) {
      const mirovan::ParsedEntry& entry = parsed.entries[e];
      check(obeys_key_rule(entry.key), "keys obey the key rule", entry.key);
      check(entry.is_empty == entry.value.empty(), "is_empty tells an empty value");
      check(entry.is_placeholder == mirovan::looks_like_placeholder(entry.value),
            "is_placeholder is the placeholder test");
      check(entry.line_count >= 1 && entry.last_line() <= lines.size(), "an entry's lines are lines of the file");
      check(entry.line_count > 1 || entry.value.find('\n') == std::string::npos,
            "a value of one line has no line feed");
      const bool repeated = !seen.insert(entry.key).second;
      const bool has_duplicate =
          i < parsed.issues.size() && parsed.issues[i].line_number == n && parsed.issues[i].issue_type == "duplicate";
      check(repeated == has_duplicate, "a duplicate issue exactly when the key was seen before", entry.key);
      if (has_duplicate) {
        const std::string expected = "Duplicate key: " + std::string(entry.key);
        check(parsed.issues[i].message == expected, "the issue beside an entry is its duplicate issue");
        ++i;
      }
      if (i < parsed.issues.size() && parsed.issues[i].line_number == n) {
        check(parsed.issues[i].issue_type == mirovan::kMultilineIssue && entry.line_count == 1,
              "besides its duplicate issue, an entry's line has only the issue of a value the readers read apart");
        ++i;
      }
      check_write_back(entry);

      // Apart from its issues, an entry's lines, with their own line ends (a carriage return
      // before one is a line break of its own to the readers), mean the same alone as inside
      // its file; a line that begins with a byte order mark is read alone after a line that
      // keeps the mark in it.
      const bool mark_inside = lines[n - 1].starts_with(mirovan::kByteOrderMark);
      std::string own = mark_inside ? "\n" : "";
      for (std::size_t k = n; k <= entry.last_line(); ++k) own += ended_lines[k - 1];
      if (!own.ends_with('\n')) own += '\n';
      const mirovan::ParsedEnvFile alone = mirovan::parse_env_text(own);
      check(!alone.entries.empty() && alone.entries[0].key == entry.key && alone.entries[0].value == entry.value &&
                alone.entries[0].line_count == entry.line_count,
            "an entry's lines parse the same alone");
      n = entry.last_line();
      ++e;
    } else {
      check(i < parsed.issues.size() && parsed.issues[i].line_number == n, "a line without an entry has an issue");
      const std::string& type = parsed.issues[i].issue_type;
      check(type == "blank" || type == "comment" || type == "invalid",
            "a line without an entry is blank, comment or invalid", type);
      ++i;
      const bool mark_inside = lines[n - 1].starts_with(mirovan::kByteOrderMark);
      mirovan::ParsedEnvFile alone =
          mirovan::parse_env_text((mark_inside ? "\n" : "") + std::string(lines[n - 1]) + "\n");
      if (mark_inside) {
        alone.issues.erase(alone.issues.begin());  // the blank line's
      }
      check(
          alone.entries.empty() && alone.issues.size() == 1 && alone.issues[0].message == parsed.issues[i - 1].message,
          "a line without an entry parses the same alone");
    }
    check(i == parsed.issues.size() || parsed.issues[i].line_number > n,
          "one issue per line at most, besides an entry's own");
  }
  check(e == parsed.entries.size() && i == parsed.issues.size(), "entries and issues stay within the lines");
  return 0;
}
