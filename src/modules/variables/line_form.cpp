#include "modules/variables/line_form.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "modules/variables/service.hpp"
#include "shared/env_parser.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";       // U+2028
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";  // U+2029

// A blank that some reader trims from the ends of a value: our parser and python-dotenv trim
// Unicode white space (python's also takes U+001C to U+001F), Node trims JavaScript's white space
// (which takes U+FEFF) and U+0085.
bool is_any_readers_blank(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

// The code point that starts at `at` of valid UTF-8.
char32_t code_point_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return lead;
  if (lead < 0xE0) return ((lead & 0x1Fu) << 6) | (byte(at + 1) & 0x3Fu);
  if (lead < 0xF0) return ((lead & 0x0Fu) << 12) | ((byte(at + 1) & 0x3Fu) << 6) | (byte(at + 2) & 0x3Fu);
  return ((lead & 0x07u) << 18) | ((byte(at + 1) & 0x3Fu) << 12) | ((byte(at + 2) & 0x3Fu) << 6) |
         (byte(at + 3) & 0x3Fu);
}

char32_t last_code_point(std::string_view text) {
  std::size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return code_point_at(text, at);
}

}  // namespace

std::string named_character(char32_t c) {
  if (c == ' ') return "space";
  if (c == '\t') return "tab";
  if (c > 0x20 && c < 0x7F) {
    const char quote = c == '"' ? '\'' : '"';
    return std::string{quote, static_cast<char>(c), quote};
  }
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

namespace {

std::string named(char32_t c) { return named_character(c); }

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

bool has_line_separator(std::string_view text) {
  return contains(text, kLineSeparator) || contains(text, kParagraphSeparator);
}

bool wrapped_in(std::string_view value, char quote) {
  return value.size() >= 2 && value.front() == quote && value.back() == quote;
}

// JavaScript's white space, which Node's dotenv skips between a closing quote and a line end.
bool is_javascript_blank(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::size_t code_point_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Node's dotenv strips quotes (', " or `) that open at a line start and close at a line end of a
// bare value, and it takes U+2028 and U+2029 for line ends there: the quote it would strip and
// the separator before the line it opens (0 at the value's start), if any.
struct StrippedQuotes {
  char quote;
  char32_t after;
};

std::optional<StrippedQuotes> node_strips_quotes(std::string_view value) {
  std::vector<std::pair<std::size_t, char32_t>> starts = {{0, 0}};
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at + 3 <= value.size(); ++at) {
    const std::string_view piece = value.substr(at, 3);
    if (piece != kLineSeparator && piece != kParagraphSeparator) continue;
    ends.push_back(at);
    starts.emplace_back(at + 3, piece == kLineSeparator ? U'\u2028' : U'\u2029');
  }
  ends.push_back(value.size());
  for (const auto& [start, after] : starts) {
    if (start >= value.size() || std::string_view("'\"`").find(value[start]) == std::string_view::npos) continue;
    for (std::size_t end : ends) {
      if (end >= start + 2 && value[end - 1] == value[start]) return StrippedQuotes{value[start], after};
    }
  }
  return std::nullopt;
}

// Node's dotenv reads a value that opens with a backtick as quoted up to a later backtick: the
// first one that no backslash stands before, or one before it that a backslash does, whichever
// first is followed by blanks and then "#" or a line end (U+2028 and U+2029 among them). What a
// search from `from` meets in `value`: such a close, or a backtick that stops it there, or neither
// (it runs on past the value, where only the file can say what closes it). `end_is_line_end`:
// nothing but a comment or the line end follows the value.
enum class BacktickSearch { Closes, Stops, RunsOn };

BacktickSearch search_backtick_close(std::string_view value, std::size_t from, bool end_is_line_end) {
  for (std::size_t at = value.find('`', from); at != std::string_view::npos; at = value.find('`', at + 1)) {
    std::size_t next = at + 1;
    bool line_end = false;
    while (next < value.size() && !line_end) {
      const char32_t c = code_point_at(value, next);
      if (c == 0x2028 || c == 0x2029) line_end = true;
      if (!is_javascript_blank(c)) break;
      next += code_point_length(static_cast<unsigned char>(value[next]));
    }
    if (line_end || (next == value.size() ? end_is_line_end : value[next] == '#')) return BacktickSearch::Closes;
    if (at == 0 || value[at - 1] != '\\') return BacktickSearch::Stops;
  }
  return BacktickSearch::RunsOn;
}

// What the readers do with a bare value. Ours trims Unicode white space, strips quote pairs
// around it and cuts it at " #". Node's dotenv ends it at any "#", trims JavaScript white space,
// reads one that opens with ', " or ` as quoted up to a matching quote at a later line end, across
// lines, and strips quotes around any of its lines. python-dotenv reads one that opens with ' or
// " as quoted (or drops the line), drops the blanks before it, cuts it at white space and "#" and
// trims its end.
std::optional<std::string> bare_problem(std::string_view value, std::string_view comment) {
  if (value.empty()) {
    // python-dotenv would read the comment as the value.
    if (!comment.empty()) return "an empty value would take the comment for its value";
    return std::nullopt;
  }
  // All three trim their ends.
  const char32_t first = code_point_at(value, 0);
  const char32_t last = last_code_point(value);
  if (is_any_readers_blank(first)) return "the " + named(first) + " at its start would be dropped";
  if (is_any_readers_blank(last)) return "the " + named(last) + " at its end would be dropped";
  // Node ends a bare value at any "#"; the others at a blank and "#".
  if (contains(value, "#")) return "the " + named('#') + " would start a comment";
  // A quote at its start opens quotes in python-dotenv; a backtick does in Node's dotenv when one
  // closes it before a line end, in this line or a later one.
  if (first == '"' || first == '\'') return "the " + named(first) + " at its start would open quotes";
  if (first == '`' && search_backtick_close(value, 1, true) == BacktickSearch::Closes) {
    return "the " + named(first) + " at its start would open quotes";
  }
  // Node strips quotes around it, also around a line cut at U+2028 or U+2029.
  if (const std::optional<StrippedQuotes> stripped = node_strips_quotes(value)) {
    const std::string quote = named(static_cast<unsigned char>(stripped->quote));
    if (stripped->after == 0) return "the " + quote + " around it would be read as quotes";
    return "the " + quote + " around its text after a " + named(stripped->after) + " would be read as quotes";
  }
  return std::nullopt;
}

// python-dotenv decodes \\, \', \", \a, \b, \f, \n, \r, \t and \v inside double quotes; Node
// decodes \n and \r.
std::optional<std::string> double_quoted_problem(std::string_view value) {
  if (contains(value, "\"")) return "the " + named('"') + " would end the quotes";
  for (std::size_t at = value.find('\\'); at != std::string_view::npos && at + 1 < value.size();
       at = value.find('\\', at + 1)) {
    if (std::string_view("\\'\"abfnrtv").find(value[at + 1]) != std::string_view::npos) {
      return "the \"\\" + std::string(1, value[at + 1]) + "\" would be read as an escape";
    }
  }
  return std::nullopt;
}

// python-dotenv decodes \\ and \' inside single quotes.
std::optional<std::string> single_quoted_problem(std::string_view value) {
  if (contains(value, "'")) return "the " + named('\'') + " would end the quotes";
  if (contains(value, "\\\\")) return std::string("the \"\\\\\" would be read as one backslash");
  return std::nullopt;
}

// A comment kept after a value: blanks, then "#" and the rest of the line. Node's dotenv trims
// only JavaScript blanks before it and ends it at a line separator, which would start a new line.
bool readers_keep_comment(std::string_view comment) {
  const std::size_t hash = comment.find_first_not_of(" \t");
  return hash > 0 && hash != std::string_view::npos && comment[hash] == '#' && !has_line_separator(comment);
}

std::string in_quotes(LineQuote quote, std::string_view value) {
  if (quote == LineQuote::None) return std::string(value);
  const char q = static_cast<char>(quote);
  std::string out(1, q);
  out.append(value);
  out += q;
  return out;
}

// Our parser strips nested quote pairs, so a value wrapped in the other quote loses them too.
std::optional<std::string> own_parser_problem(LineQuote quote, std::string_view value, std::string_view comment) {
  const ParsedEnvFile parsed = parse_env_text("K=" + in_quotes(quote, value) + std::string(comment));
  if (parsed.entries.size() == 1 && parsed.entries[0].key == "K" && parsed.entries[0].value == value)
    return std::nullopt;
  if (wrapped_in(value, '\'')) return std::string("the single quotes around it would be read as quotes");
  if (wrapped_in(value, '"')) return std::string("the double quotes around it would be read as quotes");
  return std::string("Mirovan would read it otherwise");
}

}  // namespace

std::optional<std::string> line_form_problem(LineQuote quote, std::string_view value, std::string_view comment) {
  if (value.find('\r') != std::string_view::npos ||
      (quote == LineQuote::None && value.find('\n') != std::string_view::npos))
    return std::string("a line break would end the line");
  if (!is_valid_utf8(value)) return std::string("it is not valid UTF-8");
  if (!comment.empty() && !readers_keep_comment(comment)) return std::string("its comment would not read as one");
  std::optional<std::string> problem;
  switch (quote) {
    case LineQuote::None: problem = bare_problem(value, comment); break;
    case LineQuote::Double: problem = double_quoted_problem(value); break;
    case LineQuote::Single: problem = single_quoted_problem(value); break;
  }
  if (problem) return problem;
  return own_parser_problem(quote, value, comment);
}

bool dotenv_readers_read_head(std::string_view head, std::string_view key) {
  // Blanks other than space and tab are white space to some readers only (U+0085 is none to
  // Node's dotenv), and our parser takes "export" only before one space.
  auto skip_blanks = [&head] { head.remove_prefix(std::min(head.find_first_not_of(" \t"), head.size())); };
  skip_blanks();
  if (head.starts_with("export ")) {
    head.remove_prefix(7);
    skip_blanks();
  }
  if (!head.starts_with(key)) return false;
  head.remove_prefix(key.size());
  skip_blanks();
  if (!head.starts_with('=')) return false;
  head.remove_prefix(1);
  skip_blanks();
  return head.empty();
}

Status check_writable_value(std::string_view value) {
  // Both dotenv readers read a carriage return as a line feed, so no form carries one.
  if (value.find('\r') != std::string_view::npos) return AppError::message(kLineBreakMessage);
  if (!is_valid_utf8(value)) return AppError::message("env value cannot be written: it is not valid UTF-8");
  return {};
}

AppError value_refusal(std::string_view value, const std::array<ReadingFault, 3>& faults) {
  constexpr LineQuote kForms[] = {LineQuote::None, LineQuote::Double, LineQuote::Single};
  std::array<std::string, 3> reasons;
  bool own_lines = true;
  for (std::size_t form = 0; form < faults.size(); ++form) {
    const ReadingFault& fault = faults[form];
    reasons[form] = fault.own_line ? line_form_problem(kForms[form], value).value_or(fault.reason) : fault.reason;
    own_lines = own_lines && fault.own_line;
  }
  // One cause for every form, another line's most often: said once.
  if (reasons[0] == reasons[1] && reasons[1] == reasons[2]) return file_refusal(reasons[0]);
  std::string text = own_lines ? "env value cannot be written so that Mirovan, Node's dotenv and python-dotenv all "
                                 "read it back unchanged: "
                               : std::string(kFileRefusalPrefix);
  // Forms stopped by one cause are named together.
  static constexpr std::string_view kNames[] = {"unquoted", "in double quotes", "in single quotes"};
  std::vector<std::size_t> said;
  for (std::size_t form = 0; form < reasons.size(); ++form) {
    if (std::find_if(said.begin(), said.end(), [&](std::size_t s) { return reasons[s] == reasons[form]; }) !=
        said.end()) {
      continue;
    }
    said.push_back(form);
    if (said.size() > 1) text += "; ";
    std::vector<std::string_view> names;
    for (std::size_t other = form; other < reasons.size(); ++other) {
      if (reasons[other] == reasons[form]) names.push_back(kNames[other]);
    }
    text += std::string(names[0]);
    if (names.size() > 1) text += " or " + std::string(names[1]);
    text += ", " + reasons[form];
  }
  return AppError::message(std::move(text));
}

Status check_writable_key(std::string_view key) {
  const ParsedEnvFile parsed = parse_env_text(std::string(key) + "=x");
  if (parsed.entries.size() == 1 && parsed.entries[0].key == key) return {};
  return AppError::message(invalid_key_message(key));
}

}  // namespace mirovan
