// Why a written env line would not read back as its value in a reader, in words: this machine's
// parser, Node's `dotenv` (what Next.js and most Node tools load) and python-dotenv with
// interpolation off. Their rules differ: Node ends a bare value at any "#"; both dotenv readers
// read a value that opens with a quote as quoted; python-dotenv decodes backslash escapes inside
// quotes; our parser strips nested quote pairs. These rules decide nothing: the readers' reading
// of the whole file (reader_check.hpp) decides which form is written, and they word a refusal
// where the line itself is to blame.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "modules/variables/reader_check.hpp"
#include "shared/result.hpp"

namespace mirovan {

// The three forms a value can take: bare, in double quotes, in single quotes (across lines, for a
// value with line feeds). No form escapes anything, as our parser reads no escapes on a line.
enum class LineQuote : char { None = '\0', Double = '"', Single = '\'' };

// Why `value`, written in `quote`s and followed by `comment` (blanks then "#...", or empty), would
// not read back as exactly `value` from its own line; none when no rule here says so.
std::optional<std::string> line_form_problem(LineQuote quote, std::string_view value, std::string_view comment = {});

// A character as a message names it: printable ASCII in quotes, a space or tab by name, any other
// by its code point.
std::string named_character(char32_t c);

// True when `head` (what stands before a value: indent, "export ", the key, blanks, "=", blanks)
// reads as `key` in both dotenv readers as it does in our parser.
bool dotenv_readers_read_head(std::string_view head, std::string_view key);

// Refuses a value that no form can hold: one with a carriage return, or not valid UTF-8. A value
// with line feeds is written across lines, in quotes.
Status check_writable_value(std::string_view value);

// The refusal of a value that no form carries: what stops it unquoted, in double quotes and in
// single quotes (`faults`, in that order). A form that fails on its own line is worded by the rules
// above, naming the character; a cause all forms share (another line, mostly) is said once.
AppError value_refusal(std::string_view value, const std::array<ReadingFault, 3>& faults);

// Refuses a key that our parser would not read back from `key=x` as exactly that key, naming only
// its leading key characters as the parser's own issue does: such a key is often a pasted
// "NAME=value". Keys from bundles and example rows never passed our parser on this machine.
Status check_writable_key(std::string_view key);

}  // namespace mirovan
