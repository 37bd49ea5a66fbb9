// An env file as a list of lines, and the pure functions that edit it.
//
// Lines are cut at "\n" exactly where the parser cuts them, so the entry on line N starts at
// index N - 1 (a value read across lines takes the lines after it too, edit_lines.hpp); a "\r"
// before a "\n" stays part of its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/variables/line_form.hpp"
#include "modules/variables/reader_check.hpp"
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
// The first line that, trimmed, is neither empty nor a comment.
std::optional<std::size_t> find_first_entry_line(const LineList& lines);

// A line that `key` may be written on with `value`, and its form.
struct EntryLineForm {
  LineQuote quote = LineQuote::None;
  bool commented = false;  // keeps the line's comment
  std::string line;        // without a line end
  bool read_back = false;  // our parser reads it as `key` and `value` (it reads each line alone)
};

// The slot of a form in the order unquoted, double-, single-quoted: 0, 1 or 2.
int form_slot(LineQuote quote);

// The lines `value` may be written on, in the order they are tried. For a line that defines `key`
// already: what stands before its value (indent, "export ", the key as written) and a trailing
// comment stay, its own quotes are tried first, then unquoted, double- and single-quoted; then the
// same without the comment. A head that a dotenv reader would not read as the key, or no line,
// gives key=value in those forms.
std::vector<EntryLineForm> entry_line_forms(std::optional<std::string_view> line, std::string_view key,
                                            std::string_view value);

// Why a form would not read back on its own, as the line of a file of one line; none when every
// reader reads it back exactly.
std::optional<ReadingFault> fault_alone(const EntryLineForm& form, std::string_view key, std::string_view value);

// The line written for a key of a file made anew: the first of entry_line_forms that every reader
// (our parser, Node's dotenv, python-dotenv) reads back on its own as the same value. A key our
// parser would not read back is refused naming it, a value no form carries naming what stops each.
Result<std::string> format_entry_line(std::string_view key, std::string_view value);

// `line` (which defines `key`) with its value replaced by the first of its entry_line_forms that
// reads back on its own. Edits of a file choose by the whole file (edit_lines.hpp).
Result<std::string> rewrite_entry_line(std::string_view line, std::string_view key, std::string_view value);

// The on-disk hash guard: an empty stored hash passes; otherwise the content's SHA-256 must
// equal it, else the modified-externally message.
Status check_file_hash(std::string_view content, std::string_view stored_hash);

// Refuses a key holding "\n" or "\r", which would write more than one line.
Status refuse_line_breaks(std::string_view text);

// The checks of a request's size, made before the command waits for the database: a key longer
// than kMaxKeyBytes; a line key=value that would take a file past the write limit; a value that
// would take any file past what a scan reads (so no edit could write it). The too-large message.
Status refuse_long_key(std::string_view key);
Status refuse_line_past_limit(std::string_view key, std::string_view value);
Status refuse_unreadable_value(std::string_view value);

}  // namespace mirovan
