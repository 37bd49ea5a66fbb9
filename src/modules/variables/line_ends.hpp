// The line ends of an env file as its edits keep them: a file whose lines end in "\r\n" keeps
// ending them so, and a file whose lines the parser cannot cut (a bare "\r" ends them) is never
// rewritten, since its lines would merge into the one being edited.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modules/variables/service.hpp"
#include "shared/result.hpp"

namespace mirovan {

inline constexpr const char* kBareCarriageReturnMessage =
    "env file has lines that end in a bare carriage return, which an edit would merge into one; "
    "save it with LF or CRLF line ends first";

enum class LineEnd { Lf, CrLf };

// Refuses a text holding a "\r" that is neither before a "\n" nor the text's last byte.
Status refuse_bare_carriage_returns(std::string_view text);

// CrLf when more of the text's lines end in "\r\n" than in a bare "\n".
LineEnd line_end_of(std::string_view text);

// The lines of `text` for an edit (split_lines), its last line given the file's line end when the
// text stopped without one: every edit writes a final line end, and it then matches the others.
LineList split_lines_for_edit(std::string_view text, LineEnd end);

// `line` (without a line end) as it replaces `old_line`: with the "\r" that `old_line` ended in.
std::string keep_line_end(std::string line, std::string_view old_line);

// A new line in a file of this line end: "\r" added for CrLf, so join_lines + "\n" ends it in "\r\n".
std::string with_line_end(std::string line, LineEnd end);

}  // namespace mirovan
