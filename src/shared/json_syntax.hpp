// The JSON reader's inner pieces, shared by its files and by nothing else: the syntax check with
// its decoding of single strings and numbers, the scanning of a checked text, and the helpers of
// the error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shared/json_reader.hpp"

namespace mirovan::json_detail {

inline JsonError error_at(std::string message, std::size_t offset) { return JsonError{std::move(message), offset}; }

inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Number literal classes, as the decoders see them.
struct JsonNumber {
  JsonNode::Kind kind = JsonNode::Kind::Int;
  std::int64_t int_value = 0;
  std::uint64_t big_value = 0;
  double float_value = 0;
};

// The whole text's syntax: one value, nothing after it but white space, nesting bounded.
JsonStatus check_document(std::string_view text);
// At a checked string's opening quote: the string, escapes decoded.
std::string decode_string_at(std::string_view text, std::size_t at);
// At a checked number's first character.
JsonNumber decode_number_at(std::string_view text, std::size_t at);

// Scanning a checked text: these trust its syntax.
std::size_t skip_space_at(std::string_view s, std::size_t i);
// From an opening quote to just after the closing one.
std::size_t skip_string_at(std::string_view s, std::size_t i);
// From a value's first byte to just after its last.
std::size_t skip_value_at(std::string_view s, std::size_t i);
// Past a container's opening bracket or a separating comma: the next element, or none at the
// closing bracket.
std::size_t element_after(std::string_view s, std::size_t i);
std::size_t next_element(std::string_view s, std::size_t value_start);
// A member's value, from the member's name.
std::size_t member_value_at(std::string_view s, std::size_t name_start);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

}  // namespace mirovan::json_detail
