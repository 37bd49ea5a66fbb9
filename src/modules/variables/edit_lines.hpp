// An env file's lines as an edit rewrites them, and the text an edit of values writes: each value's
// line in the first form that the readers, reading the whole file, read back exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/variables/line_ends.hpp"
#include "modules/variables/reader_check.hpp"
#include "modules/variables/service.hpp"
#include "shared/env_parser.hpp"
#include "shared/result.hpp"

namespace mirovan {

// Where an entry stands among the lines of a text: its first line's index and how many lines
// it takes (more than one for a value read across lines).
struct EntryLines {
  std::size_t index = 0;
  std::size_t count = 1;

  bool operator==(const EntryLines&) const = default;
};

// Lines taken out of a text, with the numbers they had, to put back elsewhere.
struct TakenLines {
  std::vector<std::string> lines;
  std::vector<std::size_t> origins;
};

// The lines of a text (split_lines_for_edit). A byte order mark that starts the text stands
// apart from its first line, as the parser reads it, and is written back as it was. Each line
// keeps the number it had in the text, so that a refusal names lines as the user sees them. An
// entry is found as the parser reads the lines, so that an edit takes a value read across lines
// whole and never a line inside one.
class EditLines {
 public:
  explicit EditLines(std::string_view text);

  const LineList& lines() const { return lines_; }
  std::size_t size() const { return lines_.size(); }
  // Each line's number in the text, 0 for a line the edit adds.
  std::span<const std::size_t> origins() const { return origins_; }

  // The lines as the parser reads them now.
  const ParsedEnvFile& parsed() const;
  // Where the entry stored with `key` on `line_number` stands now: the entry read from that line
  // when it is the key's, else the key's first; none when the parser reads no such key. Stored
  // numbers go stale (entries made without a file write, files changed before a rescan).
  std::optional<EntryLines> find_entry(std::string_view key, std::int64_t line_number = 0) const;
  // The entry's lines joined with "\n", without their line ends.
  std::string entry_text(EntryLines entry) const;

  // `text` (one line per piece between "\n"s) in place of the entry's lines; a piece that takes a
  // former line's place ends in the "\r" that one did, another in the file's line end.
  void replace(EntryLines entry, std::string_view text);
  // New last lines, in the file's line end.
  void append(std::string_view text);
  TakenLines remove(EntryLines entry);
  // Before `index` (at most the number of lines): lines taken out by remove.
  void insert(std::size_t index, TakenLines taken);

  // The mark, then the lines joined, each ended.
  std::string text() const;
  // The same, but only the mark when no line is left.
  std::string text_or_mark() const;

 private:
  std::string_view mark_;
  LineEnd end_;
  LineList lines_;
  std::vector<std::size_t> origins_;
  mutable std::optional<ParsedEnvFile> parsed_;  // of the lines as they are, until they change
};

// Removes every entry that our parser reads as `key`, all its lines; how many entries.
std::size_t remove_key_lines(EditLines& lines, std::string_view key);

// A value that an edit writes: in place of the entry's lines (which define the key), or on new
// last lines.
struct ValueWrite {
  std::string_view key;
  std::string_view value;
  std::optional<EntryLines> entry;
};

// The text of `lines` with each write in place, each line in the first of its forms
// (entry_line_forms) that leaves no fault in `check`: every reader reads every written key back
// exactly and every other key as it reads it now (reader_check.hpp). A key our parser would not
// read back, or a value with a carriage return, is refused first; a value that no form carries is
// refused saying what stops each form (value_refusal). A value with line feeds is written across
// lines, in quotes.
// A text an edit of values writes, and whether lines of the file moved in it: a value's lines
// were replaced by more or fewer.
struct WrittenText {
  std::string text;
  bool lines_moved = false;
};

Result<WrittenText> text_with_values(const EditLines& lines, const WriteCheck& check,
                                     std::span<const ValueWrite> writes);

}  // namespace mirovan
