// What a written env line may hold so that every reader reads it back unchanged: this machine's
// parser, Node's `dotenv` (what Next.js and most Node tools load) and python-dotenv with
// interpolation off. Their rules differ: Node ends a bare value at any "#" and reads one that
// opens with a quote or a backtick up to a later close, across lines; both dotenv readers read a
// quote after a backslash as part of the value; python-dotenv decodes backslash escapes inside
// quotes and gives up on the rest of a file whose quotes it cannot close; our parser strips nested
// quote pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/result.hpp"

namespace mirovan {

// The three forms a value can take: bare, in double quotes, in single quotes. No form escapes
// anything, as our parser reads no escapes.
enum class LineQuote : char { None = '\0', Double = '"', Single = '\'' };

// Why `value`, written in `quote`s and followed by `comment` (blanks then "#...", or empty), would
// not read back as exactly `value` in every reader; none when it would.
std::optional<std::string> line_form_problem(LineQuote quote, std::string_view value, std::string_view comment = {});

// True when `head` (what stands before a value: indent, "export ", the key, blanks, "=", blanks)
// reads as `key` in both dotenv readers as it does in our parser.
bool dotenv_readers_read_head(std::string_view head, std::string_view key);

// The refusal for a value that no form carries unchanged: the line-break message, or what stops
// each form, naming the character.
AppError unwritable_value_error(std::string_view value);

// Refuses a key that our parser would not read back from `key=x` as exactly that key, naming only
// its leading key characters as the parser's own issue does: such a key is often a pasted
// "NAME=value". Keys from bundles and example rows never passed our parser on this machine.
Status check_writable_key(std::string_view key);

}  // namespace mirovan
