// Env file parsing (entries with their flags, and remarks on lines) and the placeholder test.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mirovan {

// `key` and `value` point into the text of the ParsedEnvFile that holds the entry (or, for a
// value read across lines, into its store of such values): an entry copied out must not outlive
// that file's last copy.
struct ParsedEntry {
  std::string_view key;
  std::string_view value;
  std::size_t line_number = 0;  // 1-based, of the line its key stands on
  bool is_empty = false;
  bool is_placeholder = false;
  // The lines it is read from: more than 1 for a quoted value that both dotenv readers read up to
  // a quote on a later line, the line breaks kept in the value.
  std::size_t line_count = 1;

  std::size_t last_line() const { return line_number + line_count - 1; }

  bool operator==(const ParsedEntry&) const = default;
};

// A text of an issue: a view of a literal, or of the message store of the ParsedEnvFile that holds
// the issue. A file of millions of blank lines has as many issues, so an issue owns nothing.
struct IssueText : std::string_view {
  using std::string_view::string_view;
  constexpr IssueText(std::string_view text) : std::string_view(text) {}
  // For callers that keep the text.
  operator std::string() const { return std::string(data(), size()); }
};

// Like an entry, an issue copied out must not outlive its file's last copy.
struct ParseIssue {
  IssueText issue_type;  // "blank", "comment", "invalid", "duplicate", "encoding" or "multiline"
  IssueText message;
  std::size_t line_number = 0;  // 1-based

  bool operator==(const ParseIssue&) const = default;
};

struct ParsedEnvFile {
  std::vector<ParsedEntry> entries;  // in line order
  std::vector<ParseIssue> issues;    // in line order
  // The parsed text, shared by copies of this record. Entries are views into it, so a parse
  // makes no allocation for its keys and values.
  std::shared_ptr<const std::string> text;
  // The messages that name a key ("Invalid env key: ...", "Duplicate key: ..."), shared like the
  // text; the others are literals. A deque keeps its elements in place as it grows.
  std::shared_ptr<const std::deque<std::string>> messages;
  // The values read across lines, which are no piece of the text (their line ends are the
  // readers' "\n", their escapes decoded); wiped when the last copy goes. Null when none.
  std::shared_ptr<const std::deque<std::string>> values;
};

// A UTF-8 byte order mark, which some editors write at the start of a file. The parser reads
// the first line after it and says so on line 1: python-dotenv reads it as part of a key (Node's
// dotenv skips it), so a Python program misses that line's key.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
inline constexpr std::string_view kByteOrderMarkIssue = "encoding";
inline constexpr std::string_view kByteOrderMarkMessage =
    "Line begins with a byte order mark, which python-dotenv reads as part of a key";

// A value that opens a quote (', " or `) on its line and does not close it there. Where Node's
// dotenv and python-dotenv both read it up to the same later line as the same value, it is one
// entry of those lines with that value; else each line is read alone, as every other line is,
// and the opening line has this issue, which says how each reader reads it (never the value).
inline constexpr std::string_view kMultilineIssue = "multiline";

// Never fails: any text, the empty text included, gives a result. The result shares `text`.
ParsedEnvFile parse_env_text(std::shared_ptr<const std::string> text);

// The same on a copy of `text`, so the caller's buffer may go away.
ParsedEnvFile parse_env_text(std::string_view text);

// Whether the parse took the dotenv readers' reading: a value across lines, or a line read alone
// that they read apart. Its reading of a line then hangs on other lines.
bool reads_across_lines(const ParsedEnvFile& parsed);

// "Invalid env key: " and the key text's leading run of key characters (at most 64), then "***"
// when anything follows it: the key text of a malformed line, or a key handed to a command, often
// holds a value ("DB_URL=postgres://...", "API_TOKEN: ..."), and these messages are shown and
// stored in the clear. The parser's issues and the commands' refusals both say it so.
std::string invalid_key_message(std::string_view key);

// A parse issue's message as the parser now writes it: an "Invalid env key: " text keeps only
// its leading run of key characters. Files stored by older builds hold the whole text before "=".
std::string masked_issue_message(std::string_view message);

// True when a value looks like a dummy ("changeme", "<secret>", "your-api-key", ...) rather than a real secret.
bool looks_like_placeholder(std::string_view value);

}  // namespace mirovan
