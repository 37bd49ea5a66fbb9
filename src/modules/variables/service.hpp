// An env file as a list of lines, and the pure functions that edit it.
//
// Lines are cut at "\n" exactly where the parser cuts them, so the entry on line N stands at
// index N - 1; a "\r" before a "\n" stays part of its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"

namespace mirovan {

using LineList = std::vector<std::string>;

// No write takes a file past this many bytes, nor one already past it any further
// (check_write_limit).
inline constexpr std::uint64_t kWriteLimitBytes = 1'048'576;
inline constexpr const char* kTooLargeMessage = "env file is too large to write safely; limit is 1 MB";
// Keys a command is given to add are at most this long.
inline constexpr std::size_t kMaxKeyBytes = 256;
inline constexpr const char* kKeyTooLongMessage = "env key names are limited to 256 characters";
inline constexpr const char* kModifiedExternallyMessage =
    "env file on disk was modified externally; please reload or rescan first";
inline constexpr const char* kLineBreakMessage = "env values and keys cannot contain line breaks";

// Every piece before the last "\n" is a line; the piece after it only when not empty.
LineList split_lines(std::string_view text);
// The lines with "\n" between them and none after the last.
std::string join_lines(const LineList& lines);
// True when the line (trimmed, an "export " prefix dropped) assigns `key`, compared byte for byte.
bool line_defines_key(std::string_view line, std::string_view key);
// The first line that defines `key`.
std::optional<std::size_t> find_key_line(const LineList& lines, std::string_view key);
// The first line that, trimmed, is neither empty nor a comment.
std::optional<std::size_t> find_first_entry_line(const LineList& lines);
// `index` must be less than the number of lines.
std::string remove_line(LineList& lines, std::size_t index);
// Inserts before `index`, or at the end when `index` equals the number of lines.
void insert_line(LineList& lines, std::size_t index, std::string line);

// Where an entry stored with `key` on `line_number` stands now: that line when it still defines
// the key, else the key's first defining line; none when no line defines it. Stored numbers go
// stale (entries made without a file write, files changed before a rescan), and a line found by
// position alone could be a comment or another key.
std::optional<std::size_t> entry_line_index(const LineList& lines, std::string_view key, std::int64_t line_number);

// The line written for a new entry: key=value when every reader (our parser, Node's dotenv,
// python-dotenv; modules/variables/line_form.hpp) reads that back as the same value, else
// key="value" or key='value' when one of those reads back. A key our parser would not read back
// is refused naming it, a value no form carries naming what stops each form.
Result<std::string> format_entry_line(std::string_view key, std::string_view value);

// `line` (which defines `key`) with its value replaced: what stands before the value (indent,
// "export ", the key as written) and a trailing comment stay, the value quoted as
// format_entry_line does. The comment is dropped only when no quoting reads back with it.
Result<std::string> rewrite_entry_line(std::string_view line, std::string_view key, std::string_view value);

// Refuses a value that no quoting makes every reader read back unchanged.
Status refuse_unquotable_value(std::string_view value);

// The on-disk hash guard: an empty stored hash passes; otherwise the content's SHA-256 must
// equal it, else the modified-externally message.
Status check_file_hash(std::string_view content, std::string_view stored_hash);

// Refuses keys and values holding "\n" or "\r", which would write more than one line.
Status refuse_line_breaks(std::string_view text);

// The checks of a request's size, made before the command waits for the database: a key longer
// than kMaxKeyBytes; a line key=value that would take a file past the write limit; a value that
// would take any file past what a scan reads (so no edit could write it). The too-large message.
Status refuse_long_key(std::string_view key);
Status refuse_line_past_limit(std::string_view key, std::string_view value);
Status refuse_unreadable_value(std::string_view value);

}  // namespace mirovan
