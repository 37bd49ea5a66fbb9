/*
 * Treats the "\r" of a CRLF end as the last character of its line, so edited, added and
 * unterminated lines can carry it until the lines are joined with "\n".
 */
#include "modules/variables/line_ends.hpp"

namespace mirovan {

Status refuse_bare_carriage_returns(std::string_view text) {
  // A "\r" as the very last byte ends the last line and hides nothing after it.
  for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
    if (at + 1 < text.size() && text[at + 1] != '\n') return AppError::message(kBareCarriageReturnMessage);
  }
  return {};
}

LineEnd line_end_of(std::string_view text) {
  std::size_t crlf = 0;
  std::size_t lf = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    // A "\n" at offset 0 has no byte before it and counts as bare.
    ++(at > 0 && text[at - 1] == '\r' ? crlf : lf);
  }
  // A tie gives Lf, as does a text without any "\n".
  return crlf > lf ? LineEnd::CrLf : LineEnd::Lf;
}

LineList split_lines_for_edit(std::string_view text, LineEnd end) {
  LineList lines = split_lines(text);
  // "A=1\r\nB=2" under CrLf gets "B=2\r" as its last line; one already ending in "\r" gets no
  // second.
  if (end == LineEnd::CrLf && !text.empty() && text.back() != '\n' && !lines.back().ends_with('\r')) {
    lines.back() += '\r';
  }
  return lines;
}

std::string keep_line_end(std::string line, std::string_view old_line) {
  if (old_line.ends_with('\r') && !line.ends_with('\r')) line += '\r';
  return line;
}

std::string with_line_end(std::string line, LineEnd end) {
  if (end == LineEnd::CrLf) line += '\r';
  return line;
}

}  // namespace mirovan
