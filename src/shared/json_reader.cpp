#include "shared/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "shared/text.hpp"

namespace mirovan {

namespace {

JsonError error_at(std::string message, std::size_t offset) { return JsonError{std::move(message), offset}; }

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Recursive descent; depth is checked before every descent, so the stack stays bounded whatever
// the input.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  JsonStatus parse_document(JsonNode& root) {
    MV_TRY(parse_value(root, 0));
    skip_space();
    if (i_ < s_.size()) return error_at("trailing characters", i_);
    return {};
  }

 private:
  void skip_space() {
    while (i_ < s_.size() && is_json_space(s_[i_])) ++i_;
  }
  bool at_end() const { return i_ >= s_.size(); }
  JsonError eof(const char* what) const { return error_at(std::string("EOF while parsing ") + what, s_.size()); }

  JsonStatus parse_value(JsonNode& out, std::size_t depth) {
    skip_space();
    if (at_end()) return eof("a value");
    out.start = i_;
    const char c = s_[i_];
    switch (c) {
      case 'n': MV_TRY(literal("null")); out.kind = JsonNode::Kind::Null; break;
      case 't': MV_TRY(literal("true")); out.kind = JsonNode::Kind::Bool; out.boolean = true; break;
      case 'f': MV_TRY(literal("false")); out.kind = JsonNode::Kind::Bool; out.boolean = false; break;
      case '"': out.kind = JsonNode::Kind::String; MV_TRY(parse_string(out.text)); break;
      case '[':
        if (depth + 1 > kJsonMaxDepth) return error_at("recursion limit exceeded", i_);
        MV_TRY(parse_array(out, depth + 1));
        break;
      case '{':
        if (depth + 1 > kJsonMaxDepth) return error_at("recursion limit exceeded", i_);
        MV_TRY(parse_object(out, depth + 1));
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          MV_TRY(parse_number(out));
        } else {
          return error_at("expected value", i_);
        }
    }
    out.end = i_ - 1;
    return {};
  }

  JsonStatus literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) return eof("a value");
      if (s_[i_] != expected) return error_at("expected ident", i_);
      ++i_;
    }
    return {};
  }

  JsonStatus parse_array(JsonNode& out, std::size_t depth) {
    out.kind = JsonNode::Kind::Array;
    ++i_;
    skip_space();
    if (at_end()) return eof("a list");
    if (s_[i_] == ']') { ++i_; return {}; }
    for (;;) {
      out.items.emplace_back();
      MV_TRY(parse_value(out.items.back(), depth));
      skip_space();
      if (at_end()) return eof("a list");
      if (s_[i_] == ']') { ++i_; return {}; }
      if (s_[i_] != ',') return error_at("expected `,` or `]`", i_);
      ++i_;
      skip_space();
      if (!at_end() && s_[i_] == ']') return error_at("trailing comma", i_);
    }
  }

  JsonStatus parse_object(JsonNode& out, std::size_t depth) {
    out.kind = JsonNode::Kind::Object;
    ++i_;
    skip_space();
    if (at_end()) return eof("an object");
    if (s_[i_] == '}') { ++i_; return {}; }
    for (;;) {
      skip_space();
      if (at_end()) return eof("an object");
      if (s_[i_] != '"') return error_at("key must be a string", i_);
      out.members.emplace_back();
      JsonMember& member = out.members.back();
      MV_TRY(parse_string(member.name));
      member.name_end = i_ - 1;
      skip_space();
      if (at_end()) return eof("an object");
      if (s_[i_] != ':') return error_at("expected `:`", i_);
      ++i_;
      MV_TRY(parse_value(member.value, depth));
      skip_space();
      if (at_end()) return eof("an object");
      if (s_[i_] == '}') { ++i_; return {}; }
      if (s_[i_] != ',') return error_at("expected `,` or `}`", i_);
      ++i_;
      skip_space();
      if (!at_end() && s_[i_] == '}') return error_at("trailing comma", i_);
    }
  }

  JsonResult<std::uint32_t> hex4() {
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return eof("a string");
      const int d = hex_digit(s_[i_]);
      if (d < 0) return error_at("invalid escape", i_);
      value = value * 16 + static_cast<std::uint32_t>(d);
      ++i_;
    }
    return value;
  }

  // At the opening quote; leaves i_ after the closing one.
  JsonStatus parse_string(std::string& out) {
    ++i_;
    for (;;) {
      const std::size_t run = i_;
      while (i_ < s_.size()) {
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      const std::string_view chunk = s_.substr(run, i_ - run);
      if (!is_valid_utf8(chunk)) return error_at("invalid unicode code point", i_ == 0 ? 0 : i_ - 1);
      out.append(chunk);
      if (at_end()) return eof("a string");
      const char c = s_[i_];
      if (c == '"') { ++i_; return {}; }
      if (c != '\\') return error_at("control character (\\u0000-\\u001F) found while parsing a string", i_);
      ++i_;
      if (at_end()) return eof("a string");
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const std::size_t escape_at = i_ - 1;
          MV_TRY_ASSIGN(std::uint32_t cp, hex4());
          if (cp >= 0xDC00 && cp <= 0xDFFF) return error_at("lone leading surrogate in hex escape", escape_at);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              return error_at("unexpected end of hex escape", i_ < s_.size() ? i_ : s_.size());
            }
            i_ += 2;
            MV_TRY_ASSIGN(std::uint32_t low, hex4());
            if (low < 0xDC00 || low > 0xDFFF) return error_at("lone leading surrogate in hex escape", escape_at);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return error_at("invalid escape", i_ - 1);
      }
    }
  }

  JsonStatus parse_number(JsonNode& out) {
    const std::size_t begin = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (at_end()) return eof("a value");
    if (s_[i_] == '0') {
      ++i_;
      if (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') return error_at("invalid number", i_);
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return error_at("invalid number", i_);
    }
    bool is_float = false;
    if (!at_end() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (at_end()) return eof("a value");
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return error_at("invalid number", i_);
      while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (at_end()) return eof("a value");
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return error_at("invalid number", i_);
      while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    const std::string_view literal = s_.substr(begin, i_ - begin);
    if (!is_float) {
      const std::string_view digits = negative ? literal.substr(1) : literal;
      std::uint64_t magnitude = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      (void)ptr;
      if (ec == std::errc()) {
        constexpr std::uint64_t kMaxI64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (!negative && magnitude <= kMaxI64) {
          out.kind = JsonNode::Kind::Int;
          out.int_value = static_cast<std::int64_t>(magnitude);
          return {};
        }
        if (!negative) {
          out.kind = JsonNode::Kind::BigUInt;
          out.big_value = magnitude;
          return {};
        }
        if (magnitude <= kMaxI64 + 1) {
          out.kind = JsonNode::Kind::Int;
          out.int_value = magnitude == kMaxI64 + 1 ? std::numeric_limits<std::int64_t>::min()
                                                   : -static_cast<std::int64_t>(magnitude);
          return {};
        }
      }
      // Integers beyond 64 bits are held as floating point.
    }
    const std::string copy(literal);
    const double value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) return error_at("number out of range", i_ - 1);
    out.kind = JsonNode::Kind::Float;
    out.float_value = value;
    return {};
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

JsonStatus node_from_value(const Json& value, JsonNode& out, std::size_t depth) {
  using VT = Json::value_t;
  switch (value.type()) {
    case VT::null:
    case VT::discarded: out.kind = JsonNode::Kind::Null; return {};
    case VT::boolean: out.kind = JsonNode::Kind::Bool; out.boolean = value.get<bool>(); return {};
    case VT::number_integer:
      out.kind = JsonNode::Kind::Int;
      out.int_value = value.get<std::int64_t>();
      return {};
    case VT::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out.kind = JsonNode::Kind::Int;
        out.int_value = static_cast<std::int64_t>(u);
      } else {
        out.kind = JsonNode::Kind::BigUInt;
        out.big_value = u;
      }
      return {};
    }
    case VT::number_float: out.kind = JsonNode::Kind::Float; out.float_value = value.get<double>(); return {};
    case VT::string: out.kind = JsonNode::Kind::String; out.text = value.get_ref<const std::string&>(); return {};
    case VT::binary: return error_at("invalid type: byte array, expected any valid JSON value", kJsonNoOffset);
    case VT::array:
      if (depth + 1 > kJsonMaxDepth) return error_at("recursion limit exceeded", kJsonNoOffset);
      out.kind = JsonNode::Kind::Array;
      out.items.resize(value.size());
      for (std::size_t k = 0; k < value.size(); ++k) MV_TRY(node_from_value(value[k], out.items[k], depth + 1));
      return {};
    case VT::object:
      if (depth + 1 > kJsonMaxDepth) return error_at("recursion limit exceeded", kJsonNoOffset);
      out.kind = JsonNode::Kind::Object;
      out.members.reserve(value.size());
      // The object map iterates in byte order of the names.
      for (auto it = value.begin(); it != value.end(); ++it) {
        out.members.emplace_back();
        out.members.back().name = it.key();
        MV_TRY(node_from_value(it.value(), out.members.back().value, depth + 1));
      }
      return {};
  }
  return {};
}

Json value_from_node(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null: return nullptr;
    case JsonNode::Kind::Bool: return node.boolean;
    case JsonNode::Kind::Int: return node.int_value;
    case JsonNode::Kind::BigUInt: return node.big_value;
    case JsonNode::Kind::Float: return node.float_value;
    case JsonNode::Kind::String: return node.text;
    case JsonNode::Kind::Array: {
      Json out = Json::array();
      for (const JsonNode& item : node.items) out.push_back(value_from_node(item));
      return out;
    }
    case JsonNode::Kind::Object: {
      Json out = Json::object();
      for (const JsonMember& m : node.members) out[m.name] = value_from_node(m.value);
      return out;
    }
  }
  return nullptr;
}

// Where a type error is reported: after a scalar, at the opening bracket of a container.
std::size_t type_error_offset(const JsonNode& node) {
  if (node.kind == JsonNode::Kind::Array || node.kind == JsonNode::Kind::Object) return node.start;
  return node.end;
}

// The found value's text in the form of a debug-quoted string.
std::string quote_found_text(std::string_view text) {
  std::string out = "\"";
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
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out = ec == std::errc() ? std::string(buf, ptr) : std::to_string(value);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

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

}  // namespace

AppError JsonError::app_error(std::string_view text) const {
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
  return AppError::json(message, line, at - line_start + 1);
}

JsonResult<JsonNode> parse_json_node(std::string_view text) {
  JsonNode root;
  Parser parser(text);
  MV_TRY(parser.parse_document(root));
  return root;
}

Result<Json> parse_json_text(std::string_view text) {
  auto node = parse_json_node(text);
  if (!node.ok()) return node.error().app_error(text);
  return value_from_node(node.value());
}

JsonResult<JsonNode> json_node_from_value(const Json& value) {
  JsonNode root;
  MV_TRY(node_from_value(value, root, 0));
  return root;
}

std::string json_found(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null: return "unit value";
    case JsonNode::Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
    case JsonNode::Kind::Int: return "integer `" + std::to_string(node.int_value) + "`";
    case JsonNode::Kind::BigUInt: return "integer `" + std::to_string(node.big_value) + "`";
    case JsonNode::Kind::Float: return "floating point `" + float_text(node.float_value) + "`";
    case JsonNode::Kind::String: return "string " + quote_found_text(node.text);
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
  }
  return "unit value";
}

JsonError json_invalid_type(const JsonNode& node, std::string_view expected) {
  return error_at("invalid type: " + json_found(node) + ", expected " + std::string(expected),
                  type_error_offset(node));
}

JsonResult<std::string> decode_text(const JsonNode& node) {
  if (node.kind != JsonNode::Kind::String) return json_invalid_type(node, "a string");
  return node.text;
}

JsonResult<std::optional<std::string>> decode_optional_text(const JsonNode& node) {
  if (node.kind == JsonNode::Kind::Null) return std::optional<std::string>();
  if (node.kind != JsonNode::Kind::String) return json_invalid_type(node, "a string");
  return std::optional<std::string>(node.text);
}

JsonResult<bool> decode_bool(const JsonNode& node) {
  if (node.kind != JsonNode::Kind::Bool) return json_invalid_type(node, "a boolean");
  return node.boolean;
}

JsonResult<std::int64_t> decode_i64(const JsonNode& node) {
  if (node.kind == JsonNode::Kind::Int) return node.int_value;
  if (node.kind == JsonNode::Kind::BigUInt) return error_at("invalid value: " + json_found(node) + ", expected i64", node.end);
  return json_invalid_type(node, "i64");
}

JsonStatus json_expect_sequence(const JsonNode& node) {
  if (node.kind != JsonNode::Kind::Array) return json_invalid_type(node, "a sequence");
  return {};
}

JsonResult<std::vector<std::string>> decode_text_list(const JsonNode& node) {
  return decode_list(node, decode_text);
}

JsonResult<std::size_t> decode_variant_index(const JsonNode& node, std::span<const std::string_view> names) {
  const std::string* name = nullptr;
  std::size_t name_offset = node.end;
  const JsonNode* inner = nullptr;
  if (node.kind == JsonNode::Kind::String) {
    name = &node.text;
  } else if (node.kind == JsonNode::Kind::Object) {
    if (node.members.size() != 1) {
      return error_at("invalid value: map, expected map with a single key", node.start);
    }
    name = &node.members[0].name;
    name_offset = node.members[0].name_end;
    inner = &node.members[0].value;
  } else {
    return json_invalid_type(node, "string or map");
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (*name != names[k]) continue;
    if (inner != nullptr && inner->kind != JsonNode::Kind::Null) return json_invalid_type(*inner, "unit");
    return k;
  }
  return error_at("unknown variant `" + *name + "`, expected " + one_of(names), name_offset);
}

JsonRecordReader& JsonRecordReader::member(std::string_view name, MemberRead read, bool optional) {
  members_.push_back(Member{name, std::move(read), optional});
  return *this;
}

JsonRecordReader& JsonRecordReader::text(std::string_view name, std::string& out) {
  return record(name, out, decode_text);
}

JsonRecordReader& JsonRecordReader::optional_text(std::string_view name, std::optional<std::string>& out) {
  out.reset();
  return member(
      name,
      [&out](const JsonNode& node) -> JsonStatus {
        MV_TRY_ASSIGN(out, decode_optional_text(node));
        return {};
      },
      true);
}

JsonRecordReader& JsonRecordReader::boolean(std::string_view name, bool& out) { return record(name, out, decode_bool); }

JsonRecordReader& JsonRecordReader::i64(std::string_view name, std::int64_t& out) { return record(name, out, decode_i64); }

JsonRecordReader& JsonRecordReader::text_list(std::string_view name, std::vector<std::string>& out) {
  return record(name, out, decode_text_list);
}

JsonStatus JsonRecordReader::read(const JsonNode& node) const {
  const std::string described = "struct " + std::string(name_);
  if (node.kind == JsonNode::Kind::Object) {
    std::vector<bool> seen(members_.size(), false);
    for (const JsonMember& given : node.members) {
      std::size_t k = 0;
      while (k < members_.size() && members_[k].name != given.name) ++k;
      if (k == members_.size()) continue;  // not named by the record: skipped
      if (seen[k]) return error_at("duplicate field `" + given.name + "`", given.name_end);
      seen[k] = true;
      MV_TRY(members_[k].read(given.value));
    }
    for (std::size_t k = 0; k < members_.size(); ++k) {
      if (!seen[k] && !members_[k].optional) {
        return error_at("missing field `" + std::string(members_[k].name) + "`", node.end);
      }
    }
    return {};
  }
  if (node.kind == JsonNode::Kind::Array) {
    const std::size_t given = node.items.size();
    const std::size_t wanted = members_.size();
    for (std::size_t k = 0; k < given && k < wanted; ++k) MV_TRY(members_[k].read(node.items[k]));
    if (given < wanted) {
      return error_at("invalid length " + std::to_string(given) + ", expected " + described + " with " +
                          std::to_string(wanted) + (wanted == 1 ? " element" : " elements"),
                      node.end);
    }
    if (given > wanted) {
      return error_at("invalid length " + std::to_string(given) + ", expected fewer elements in array", node.end);
    }
    return {};
  }
  return json_invalid_type(node, described);
}

}  // namespace mirovan
