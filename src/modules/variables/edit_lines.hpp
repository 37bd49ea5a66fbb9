// An env file's lines as an edit rewrites them, and the text an edit of values writes: each value's
// line in the first form that the readers, reading the whole file, read back exactly.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/variables/line_ends.hpp"
#include "modules/variables/reader_check.hpp"
#include "modules/variables/service.hpp"
#include "shared/result.hpp"

namespace mirovan {

// The lines of a text (split_lines_for_edit). A byte order mark that starts the text stands
// apart from its first line, as the parser reads it, and is written back as it was. Each line
// keeps the number it had in the text, so that a refusal names lines as the user sees them.
class EditLines {
 public:
  explicit EditLines(std::string_view text);

  const LineList& lines() const { return lines_; }
  std::size_t size() const { return lines_.size(); }
  // Each line's number in the text, 0 for a line the edit adds.
  std::span<const std::size_t> origins() const { return origins_; }

  // `line` (without a line end) in place of the line at `index`, ending in the "\r" that one did.
  void replace(std::size_t index, std::string line);
  // A new last line, in the file's line end.
  void append(std::string line);
  std::string remove(std::size_t index);
  // Before `index` (at most the number of lines): a line taken out by remove, and its number.
  void insert(std::size_t index, std::string line, std::size_t origin);

  // The mark, then the lines joined, each ended.
  std::string text() const;
  // The same, but only the mark when no line is left.
  std::string text_or_mark() const;

 private:
  std::string_view mark_;
  LineEnd end_;
  LineList lines_;
  std::vector<std::size_t> origins_;
};

// Removes every line that our parser reads as `key`; how many.
std::size_t remove_key_lines(EditLines& lines, std::string_view key);

// A value that an edit writes: into the line at `index` (which defines the key), or on a new
// last line.
struct ValueWrite {
  std::string_view key;
  std::string_view value;
  std::optional<std::size_t> index;
};

// The text of `lines` with each write in place, each line in the first of its forms
// (entry_line_forms) that leaves no fault in `check`: every reader reads every written key back
// exactly and every other key as it reads it now (reader_check.hpp). A key our parser would not
// read back, or a value with a line break, is refused first; a value that no form carries is
// refused saying what stops each form (value_refusal).
Result<std::string> text_with_values(const EditLines& lines, const WriteCheck& check,
                                     std::span<const ValueWrite> writes);

}  // namespace mirovan
