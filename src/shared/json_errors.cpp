// The texts of reading failures: what a value is, as the errors name it, and where it stands.
#include <charconv>
#include <span>
#include <string>

#include "shared/json_reader.hpp"
#include "shared/json_syntax.hpp"

namespace mirovan {

namespace json_detail {

// No names give `nothing`, two give "`a` or `b`", and three give "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.empty()) return "nothing";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += ", ";
    out += quoted(names[k]);
  }
  return out;
}

}  // namespace json_detail

using json_detail::error_at;

namespace {

// Where a type error is reported: after a scalar, at the opening bracket of a container.
std::size_t type_error_offset(const JsonNode& node) {
  // For `[1,2]` at offset 4 the result is 4, for `true` at offset 4 it is 7. In value mode both
  // branches give kJsonNoOffset.
  const JsonNode::Kind kind = node.kind();
  if (kind == JsonNode::Kind::Array || kind == JsonNode::Kind::Object) return node.start();
  return node.end();
}

// The found value's text in the form of a debug-quoted string.
std::string quote_found_text(std::string_view text) {
  std::string out = "\"";
  // The unsigned type matters: as negative chars, the bytes of multi-byte UTF-8 characters would
  // pass the `< 0x20` test and be escaped instead of copied.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char* digits = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += digits[c >> 4];
          out += digits[c & 0xF];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double value) {
  // Fixed notation writes out every place, so 1e308 alone takes 309 digits; a buffer sized for
  // exponent notation would be too small.
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out = ec == std::errc() ? std::string(buf, ptr) : std::to_string(value);
  // Keeps a whole float distinct from an integer in the message: 1e3 prints as `1000.0`.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

AppError JsonError::app_error(std::string_view text) const {
  // Errors from value mode have no place in a text, so they carry the message alone.
  if (offset == kJsonNoOffset) return AppError::json(message);
  const std::size_t at = offset < text.size() ? offset : text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < at; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  // Line and column count from 1, the column in bytes. For offset 4 in "{\n  x", line is 2 and
  // line_start is 2, which gives column 3.
  return AppError::json(message, line, at - line_start + 1);
}

std::string json_found(const JsonNode& node) {
  switch (node.kind()) {
    case JsonNode::Kind::Null: return "unit value";
    case JsonNode::Kind::Bool: return node.boolean() ? "boolean `true`" : "boolean `false`";
    case JsonNode::Kind::Int: return "integer `" + std::to_string(node.int_value()) + "`";
    case JsonNode::Kind::BigUInt: return "integer `" + std::to_string(node.big_value()) + "`";
    case JsonNode::Kind::Float: return "floating point `" + float_text(node.float_value()) + "`";
    case JsonNode::Kind::String: return "string " + quote_found_text(node.text());
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
  }
  return "unit value";
}

JsonError json_invalid_type(const JsonNode& node, std::string_view expected) {
  return error_at("invalid type: " + json_found(node) + ", expected " + std::string(expected), type_error_offset(node));
}

}  // namespace mirovan
