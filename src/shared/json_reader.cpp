/*
 * Checks a JSON text once from start to end and afterwards answers questions about it by scanning
 * the same bytes again, with no tree kept in between. A document exists only after the Parser has
 * accepted its text; a node is an offset into that text, and the helpers that step from node to
 * node lean on the accepted syntax instead of checking it again. Decoders turn a node into a typed
 * value or an error with a byte offset, which app_error converts to line and column. On top of
 * them the record reader matches object members or array items to members registered beforehand.
 */
#include "shared/json_reader.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "shared/text.hpp"

namespace mirovan {

namespace {

JsonError error_at(std::string message, std::size_t offset) { return JsonError{std::move(message), offset}; }

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The -1 for a character that is no hex digit is what hex4 tests to refuse an escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point that is no surrogate: parse_string refuses lone halves and joins pairs
// before calling this.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // The lead byte takes the bits above the low six: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 |
    // 0x29 = 0xA9.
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

// Number literal classes, as the decoders see them.
struct JsonNumber {
  // Only the value field that belongs to `kind` is filled in; the others keep their zero, so look
  // at the kind before reading a value.
  JsonNode::Kind kind = JsonNode::Kind::Int;
  std::int64_t int_value = 0;
  std::uint64_t big_value = 0;
  double float_value = 0;
};

// Recursive descent over the text, checking its syntax without keeping anything; the same code
// decodes one string or number when a node is read. Depth is checked before every descent, so
// the stack stays bounded whatever the input.
class Parser {
 public:
  // `at` lets a node start a parser at its own offset. Construction copies no text, so one is made
  // for each read.
  explicit Parser(std::string_view text, std::size_t at = 0) : s_(text), i_(at) {}

  JsonStatus check_document() {
    MV_TRY(check_value(0));
    skip_space();
    // Only whitespace may follow the top value: `1 2` fails at offset 2. An empty text has already
    // failed in check_value with the EOF error.
    if (i_ < s_.size()) return error_at("trailing characters", i_);
    return {};
  }

  // At a checked string's opening quote.
  std::string decode_string() {
    std::string out;
    (void)parse_string(&out);
    return out;
  }

  // At a checked number's first character.
  JsonNumber decode_number() {
    JsonNumber out;
    (void)parse_number(out);
    return out;
  }

 private:
  void skip_space() {
    while (i_ < s_.size() && is_json_space(s_[i_])) ++i_;
  }
  bool at_end() const { return i_ >= s_.size(); }
  JsonError eof(const char* what) const { return error_at(std::string("EOF while parsing ") + what, s_.size()); }

  JsonStatus check_value(std::size_t depth) {
    skip_space();
    if (at_end()) return eof("a value");
    const char c = s_[i_];
    switch (c) {
      case 'n': return literal("null");
      case 't': return literal("true");
      case 'f': return literal("false");
      case '"': return parse_string(nullptr);
      case '[':
        // The top value has depth 0, so kJsonMaxDepth nested containers pass and one more fails.
        // Arrays and objects share the count, and scalars add nothing to it.
        if (depth + 1 > kJsonMaxDepth) return error_at("recursion limit exceeded", i_);
        return check_array(depth + 1);
      case '{':
        if (depth + 1 > kJsonMaxDepth) return error_at("recursion limit exceeded", i_);
        return check_object(depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          JsonNumber ignored;
          return parse_number(ignored);
        }
        return error_at("expected value", i_);
    }
  }

  // A text ending inside the word is an EOF error, and `nulx` fails at its fourth character.
  // `nullx` passes here; the x is refused by the caller, which finds no separator, bracket or end
  // there.
  JsonStatus literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) return eof("a value");
      if (s_[i_] != expected) return error_at("expected ident", i_);
      ++i_;
    }
    return {};
  }

  JsonStatus check_array(std::size_t depth) {
    ++i_;
    skip_space();
    if (at_end()) return eof("a list");
    if (s_[i_] == ']') {
      ++i_;
      return {};
    }
    for (;;) {
      MV_TRY(check_value(depth));
      skip_space();
      if (at_end()) return eof("a list");
      if (s_[i_] == ']') {
        ++i_;
        return {};
      }
      if (s_[i_] != ',') return error_at("expected `,` or `]`", i_);
      ++i_;
      skip_space();
      // Tested here because check_value would call the bracket in `[1,]` an expected value. When
      // the text ends after the comma, the next check_value reports the EOF.
      if (!at_end() && s_[i_] == ']') return error_at("trailing comma", i_);
    }
  }

  JsonStatus check_object(std::size_t depth) {
    ++i_;
    skip_space();
    if (at_end()) return eof("an object");
    if (s_[i_] == '}') {
      ++i_;
      return {};
    }
    for (;;) {
      // Needed for the first name and after each comma; a text that ends at either place is
      // reported as an unfinished object.
      skip_space();
      if (at_end()) return eof("an object");
      if (s_[i_] != '"') return error_at("key must be a string", i_);
      MV_TRY(parse_string(nullptr));
      skip_space();
      if (at_end()) return eof("an object");
      if (s_[i_] != ':') return error_at("expected `:`", i_);
      ++i_;
      MV_TRY(check_value(depth));
      skip_space();
      if (at_end()) return eof("an object");
      if (s_[i_] == '}') {
        ++i_;
        return {};
      }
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
      // Each digit shifts the earlier ones up by four bits: `00e9` runs through 0, 0, 14 and 233.
      value = value * 16 + static_cast<std::uint32_t>(d);
      ++i_;
    }
    return value;
  }

  // At the opening quote; leaves i_ after the closing one. Decodes into `out` when given.
  JsonStatus parse_string(std::string* out) {
    ++i_;
    auto put = [out](char c) {
      if (out != nullptr) *out += c;
    };
    for (;;) {
      // The loop takes a run of ordinary bytes in one piece, then handles the byte that stopped
      // it: the closing quote, a backslash, a control character or the end of the text.
      const std::size_t run = i_;
      i_ = find_json_special(s_, i_);
      const std::string_view chunk = s_.substr(run, i_ - run);
      if (out != nullptr) {
        out->append(chunk);
      } else if (!is_valid_utf8(chunk)) {
        return error_at("invalid unicode code point", i_ == 0 ? 0 : i_ - 1);
      }
      if (at_end()) return eof("a string");
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c != '\\') return error_at("control character (\\u0000-\\u001F) found while parsing a string", i_);
      ++i_;
      if (at_end()) return eof("a string");
      const char e = s_[i_++];
      switch (e) {
        case '"': put('"'); break;
        case '\\': put('\\'); break;
        case '/': put('/'); break;
        case 'b': put('\b'); break;
        case 'f': put('\f'); break;
        case 'n': put('\n'); break;
        case 'r': put('\r'); break;
        case 't': put('\t'); break;
        case 'u': {
          // i_ is already past the `u`, so this is the offset of the `u`. It is kept because hex4
          // moves i_ on before the surrogate checks report an error.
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
          if (out != nullptr) append_utf8(*out, cp);
          break;
        }
        default: return error_at("invalid escape", i_ - 1);
      }
    }
  }

  // Expects i_ on a minus sign or a digit, as the first character is read without a bounds check.
  // The literal's syntax is checked first and its value worked out afterwards.
  JsonStatus parse_number(JsonNumber& out) {
    const std::size_t begin = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (at_end()) return eof("a value");
    if (s_[i_] == '0') {
      ++i_;
      // A zero may not be followed by another digit, so `01` fails at the 1, while `0`, `-0` and
      // `0.5` go on.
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
      // The spelling decides, not the value: `1e2` and `100.0` are Float although they are whole,
      // so decode_i64 refuses them.
      is_float = true;
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (at_end()) return eof("a value");
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return error_at("invalid number", i_);
      while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    const std::string_view literal = s_.substr(begin, i_ - begin);
    if (!is_float) {
      // The sign is taken off so that the digits can be read as an unsigned 64-bit magnitude,
      // which covers both the i64 range and the integers above it.
      const std::string_view digits = negative ? literal.substr(1) : literal;
      std::uint64_t magnitude = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      (void)ptr;
      if (ec == std::errc()) {
        constexpr std::uint64_t kMaxI64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // 9223372036854775807 is the last Int; 9223372036854775808 goes on to BigUInt.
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
        // The lowest i64 has a magnitude one above the highest, so it cannot be cast and then
        // negated and is given directly. -9223372036854775809 falls through to Float.
        if (magnitude <= kMaxI64 + 1) {
          out.kind = JsonNode::Kind::Int;
          out.int_value = magnitude == kMaxI64 + 1 ? std::numeric_limits<std::int64_t>::min()
                                                   : -static_cast<std::int64_t>(magnitude);
          return {};
        }
      }
      // Integers beyond 64 bits are held as floating point.
    }
    // strtod reads up to a terminating zero, which a view into the text does not have, hence the
    // copy.
    const std::string copy(literal);
    const double value = std::strtod(copy.c_str(), nullptr);
    // Covers literals such as `1e400`, and integers with too many digits for a double. A tiny one
    // such as `1e-400` does not become infinite and is accepted.
    if (std::isinf(value)) return error_at("number out of range", i_ - 1);
    out.kind = JsonNode::Kind::Float;
    out.float_value = value;
    return {};
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Scanning a checked text: these trust its syntax.
std::size_t skip_space_at(std::string_view s, std::size_t i) {
  while (i < s.size() && is_json_space(s[i])) ++i;
  return i;
}

// From an opening quote to just after the closing one. The text is checked: a string holds no
// control character, so the next special byte is its end or an escape.
std::size_t skip_string_at(std::string_view s, std::size_t i) {
  ++i;
  for (;;) {
    i = find_json_special(s, i);
    if (s[i] == '"') return i + 1;
    i += 2;
  }
}

// From a value's first byte to just after its last.
std::size_t skip_value_at(std::string_view s, std::size_t i) {
  switch (s[i]) {
    case '"': return skip_string_at(s, i);
    case 'n':
    case 't': return i + 4;
    case 'f': return i + 5;
    case '[':
    case '{': {
      // One counter serves both bracket types, since the check has already matched them in pairs.
      // Strings are skipped whole, so their brackets do not count: `[{"a":"]"}]` goes 1, 2, 1, 0
      // and returns after the last bracket.
      std::size_t depth = 0;
      for (;;) {
        const char c = s[i];
        if (c == '"') {
          i = skip_string_at(s, i);
          continue;
        }
        ++i;
        if (c == '[' || c == '{') {
          ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
          return i;
        }
      }
    }
    default:
      // The bound is needed for a number that is the whole document, where no separator or bracket
      // follows to stop the loop.
      while (i < s.size()) {
        const char c = s[i];
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
        ++i;
      }
      return i;
  }
}

// Past a container's opening bracket or a separating comma: the next element, or none at the
// closing bracket.
std::size_t element_after(std::string_view s, std::size_t i) {
  i = skip_space_at(s, i);
  return s[i] == ']' || s[i] == '}' ? kJsonNoOffset : i;
}

std::size_t next_element(std::string_view s, std::size_t value_start) {
  const std::size_t i = skip_space_at(s, skip_value_at(s, value_start));
  // After an element only a comma or the closing bracket can follow, so anything but a comma means
  // the end. Trailing commas were refused by the check, so a comma has another element behind it.
  return s[i] == ',' ? skip_space_at(s, i + 1) : kJsonNoOffset;
}

// A member's value, from the member's name.
std::size_t member_value_at(std::string_view s, std::size_t name_start) {
  const std::size_t colon = skip_space_at(s, skip_string_at(s, name_start));
  return skip_space_at(s, colon + 1);
}

bool in_value_mode(const JsonDocument* doc) { return doc->mode() == JsonMode::Value; }

// Where a type error is reported: after a scalar, at the opening bracket of a container.
std::size_t type_error_offset(const JsonNode& node) {
  const JsonNode::Kind kind = node.kind();
  // A container is named by its opening bracket, which also spares a scan to its end.
  if (kind == JsonNode::Kind::Array || kind == JsonNode::Kind::Object) return node.start();
  return node.end();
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
  // A value such as 2e0 comes out of to_chars as `2`; the added `.0` shows the reader why an
  // integer was not found.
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
  // An EOF error has the text's size as its offset, one past the last byte; the clamp keeps the
  // loop below inside the text for that and anything larger.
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

JsonNode::Kind JsonNode::kind() const {
  const std::string_view s = doc_->source();
  switch (s[at_]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: return Parser(s, at_).decode_number().kind;
  }
}

// These readers do not check the kind. On a node of another kind the result is a false, a zero or
// some unrelated text, so test kind() first.
bool JsonNode::boolean() const { return doc_->source()[at_] == 't'; }
std::int64_t JsonNode::int_value() const { return Parser(doc_->source(), at_).decode_number().int_value; }
std::uint64_t JsonNode::big_value() const { return Parser(doc_->source(), at_).decode_number().big_value; }
double JsonNode::float_value() const { return Parser(doc_->source(), at_).decode_number().float_value; }
std::string JsonNode::text() const { return Parser(doc_->source(), at_).decode_string(); }
JsonItems JsonNode::items() const { return JsonItems(*this); }
JsonMembers JsonNode::members() const { return JsonMembers(*this); }
bool JsonNode::value_mode() const { return in_value_mode(doc_); }

// Value mode reports no positions, so start() and end() give the marker that app_error turns into
// a message without line and column.
std::size_t JsonNode::start() const { return value_mode() ? kJsonNoOffset : at_; }

std::string_view JsonNode::text_from_here() const { return doc_->source().substr(at_); }

std::size_t JsonNode::end() const { return value_mode() ? kJsonNoOffset : skip_value_at(doc_->source(), at_) - 1; }

// first_ is worked out through doc_, and members are initialized in the order the class declares
// them, so doc_ has to be declared ahead of first_.
JsonItems::JsonItems(const JsonNode& array) : doc_(array.doc_), first_(element_after(doc_->source(), array.at_ + 1)) {}

std::size_t JsonItems::size() const {
  std::size_t count = 0;
  for (auto it = begin(); it != end(); ++it) ++count;
  return count;
}

JsonItems::iterator& JsonItems::iterator::operator++() {
  at_ = next_element(doc_->source(), at_);
  return *this;
}

JsonMembers::JsonMembers(const JsonNode& object)
    : doc_(object.doc_), first_(element_after(doc_->source(), object.at_ + 1)) {}

// Each dereference decodes the name into a new string and scans for the value, so bind the member
// once per step instead of dereferencing repeatedly.
JsonMember JsonMembers::iterator::operator*() const {
  const std::string_view s = doc_->source();
  const std::size_t name_end = skip_string_at(s, at_) - 1;
  return JsonMember{Parser(s, at_).decode_string(), in_value_mode(doc_) ? kJsonNoOffset : name_end,
                    JsonNode(doc_, member_value_at(s, at_))};
}

JsonMembers::iterator& JsonMembers::iterator::operator++() {
  at_ = next_element(doc_->source(), member_value_at(doc_->source(), at_));
  return *this;
}

JsonResult<JsonDocument> JsonDocument::parse(std::string_view text, JsonMode mode) {
  Parser parser(text);
  MV_TRY(parser.check_document());
  JsonDocument document;
  document.view_ = text;
  document.mode_ = mode;
  document.root_ = skip_space_at(text, 0);
  return document;
}

// Takes the text over, for callers whose own copy will not live as long as the document.
JsonResult<JsonDocument> JsonDocument::parse_owned(std::string text, JsonMode mode) {
  Parser parser(text);
  MV_TRY(parser.check_document());
  JsonDocument document;
  // Needs `text` before it is moved away on the next line.
  document.root_ = skip_space_at(text, 0);
  document.text_ = std::move(text);
  document.owned_ = true;
  document.mode_ = mode;
  return document;
}

JsonDocument JsonDocument::rooted_at(const JsonNode& node) const {
  // Copies the whole document, with its mode and any text it owns, and changes only where reading
  // starts.
  JsonDocument document = *this;
  document.root_ = node.at_;
  return document;
}

// Builds the complete tree by recursion. The nesting limit enforced when the document was parsed
// also bounds the depth here.
Json json_value_of(const JsonNode& node) {
  switch (node.kind()) {
    case JsonNode::Kind::Null: return nullptr;
    case JsonNode::Kind::Bool: return node.boolean();
    case JsonNode::Kind::Int: return node.int_value();
    case JsonNode::Kind::BigUInt: return node.big_value();
    case JsonNode::Kind::Float: return node.float_value();
    case JsonNode::Kind::String: return node.text();
    case JsonNode::Kind::Array: {
      Json out = Json::array();
      for (const JsonNode item : node.items()) out.push_back(json_value_of(item));
      return out;
    }
    case JsonNode::Kind::Object: {
      Json out = Json::object();
      for (const JsonMember& m : node.members()) out[m.name] = json_value_of(m.value);
      return out;
    }
  }
  return nullptr;
}

Result<Json> parse_json_text(std::string_view text) {
  auto document = JsonDocument::parse(text, JsonMode::Text);
  if (!document.ok()) return document.error().app_error(text);
  // The document is a local, but the result is built in full before it goes away and refers to
  // none of its nodes.
  return json_value_of(document.value().root());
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

std::optional<JsonNode> json_member(const JsonNode& node, std::string_view name) {
  if (node.kind() != JsonNode::Kind::Object) return std::nullopt;
  std::optional<JsonNode> found;
  for (const JsonMember& member : node.members()) {
    // A later member of the same name replaces the earlier find. The node returned reads through
    // the document, so it is of use only while that document exists.
    if (member.name == name) found = member.value;
  }
  return found;
}

JsonError json_invalid_type(const JsonNode& node, std::string_view expected) {
  return error_at("invalid type: " + json_found(node) + ", expected " + std::string(expected), type_error_offset(node));
}

JsonResult<std::string> decode_text(const JsonNode& node) {
  if (node.kind() != JsonNode::Kind::String) return json_invalid_type(node, "a string");
  return node.text();
}

JsonResult<std::optional<std::string>> decode_optional_text(const JsonNode& node) {
  const JsonNode::Kind kind = node.kind();
  if (kind == JsonNode::Kind::Null) return std::optional<std::string>();
  if (kind != JsonNode::Kind::String) return json_invalid_type(node, "a string");
  return std::optional<std::string>(node.text());
}

JsonResult<bool> decode_bool(const JsonNode& node) {
  if (node.kind() != JsonNode::Kind::Bool) return json_invalid_type(node, "a boolean");
  return node.boolean();
}

JsonResult<std::int64_t> decode_i64(const JsonNode& node) {
  const JsonNode::Kind kind = node.kind();
  if (kind == JsonNode::Kind::Int) return node.int_value();
  // A value such as 9223372036854775808 is a whole number that does not fit, so the message speaks
  // of its value and not its type.
  if (kind == JsonNode::Kind::BigUInt)
    return error_at("invalid value: " + json_found(node) + ", expected i64", node.end());
  return json_invalid_type(node, "i64");
}

JsonStatus json_expect_sequence(const JsonNode& node) {
  if (node.kind() != JsonNode::Kind::Array) return json_invalid_type(node, "a sequence");
  return {};
}

JsonStatus check_text_list(const JsonNode& node) {
  MV_TRY(json_expect_sequence(node));
  for (const JsonNode item : node.items()) {
    if (item.kind() != JsonNode::Kind::String) return json_invalid_type(item, "a string");
  }
  return {};
}

JsonResult<TextList> decode_text_list(const JsonNode& node) {
  // This pass settles every failure, so the list is filled only when it is known to succeed.
  MV_TRY(check_text_list(node));
  TextList list;
  list.reserve(node.items().size(), 0);
  for (const JsonNode item : node.items()) list.push_back(item.text());
  return list;
}

JsonResult<std::size_t> decode_variant_index(const JsonNode& node, std::span<const std::string_view> names) {
  std::string name;
  // The place reported for the plain string form; in the map form it is replaced by the end of the
  // key.
  std::size_t name_offset = node.end();
  std::optional<JsonNode> inner;
  const JsonNode::Kind kind = node.kind();
  if (kind == JsonNode::Kind::String) {
    name = node.text();
  } else if (kind == JsonNode::Kind::Object) {
    // One key: in value mode a repeated name is one key holding its last value.
    std::size_t keys = 0;
    for (const JsonMember& member : node.members()) {
      // Value mode lets a key repeat as long as it is the same name, and the later value replaces
      // the earlier. Any other second key sets the count to 2, which gives the same error as an
      // empty map.
      if (keys > 0 && (!node.value_mode() || member.name != name)) {
        keys = 2;
        break;
      }
      keys = 1;
      name = member.name;
      name_offset = member.name_end;
      inner = member.value;
    }
    if (keys != 1) return error_at("invalid value: map, expected map with a single key", node.start());
  } else {
    return json_invalid_type(node, "string or map");
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (name != names[k]) continue;
    // Reached only for a known name, so `{"a":5}` complains about the 5 when `a` is a variant and
    // about the name when it is not.
    if (inner.has_value() && inner->kind() != JsonNode::Kind::Null) return json_invalid_type(*inner, "unit");
    return k;
  }
  return error_at("unknown variant `" + name + "`, expected " + one_of(names), name_offset);
}

JsonRecordReader& JsonRecordReader::member(std::string_view name, MemberRead read, bool optional) {
  // The order of registration matters: an array is matched to the members by position, and missing
  // fields are reported in this order.
  members_.push_back(Member{name, std::move(read), optional});
  return *this;
}

JsonRecordReader& JsonRecordReader::text(std::string_view name, std::string& out) {
  return record(name, out, decode_text);
}

JsonRecordReader& JsonRecordReader::optional_text(std::string_view name, std::optional<std::string>& out) {
  // Emptied on registration because read() does not call the reader of a member that is absent,
  // which would otherwise leave an old value in place.
  out.reset();
  // The reader keeps a reference to `out`, so that variable has to live for as long as read() may
  // be called.
  return member(
      name,
      [&out](const JsonNode& node) -> JsonStatus {
        MV_TRY_ASSIGN(out, decode_optional_text(node));
        return {};
      },
      true);
}

JsonRecordReader& JsonRecordReader::boolean(std::string_view name, bool& out) { return record(name, out, decode_bool); }

JsonRecordReader& JsonRecordReader::i64(std::string_view name, std::int64_t& out) {
  return record(name, out, decode_i64);
}

JsonRecordReader& JsonRecordReader::text_list(std::string_view name, TextList& out) {
  return record(name, out, decode_text_list);
}

// Accepts a record as an object matched by name or as an array matched by position. Members are
// written as they are read, so after an error some outputs may already hold new values.
JsonStatus JsonRecordReader::read(const JsonNode& node) const {
  // Built only for an error: a request of tens of thousands of items reads as many records.
  const auto described = [this] { return "struct " + std::string(name_); };
  const JsonNode::Kind kind = node.kind();
  if (kind == JsonNode::Kind::Object) {
    // Records have a handful of members; more than fit here go to the heap.
    constexpr std::size_t kInline = 8;
    std::array<std::optional<JsonNode>, kInline> given_inline;
    std::vector<std::optional<JsonNode>> given_heap(members_.size() > kInline ? members_.size() : 0);
    // Both the stack and the heap room are seen through one span of exactly one slot per member,
    // so the code below does not care which is in use. With eight members or fewer the vector
    // stays empty.
    const std::span<std::optional<JsonNode>> given =
        members_.size() > kInline ? std::span(given_heap) : std::span(given_inline).first(members_.size());
    auto index_of = [this](const std::string& name) {
      // A linear search, ending at members_.size() for a name that is not registered; callers
      // compare against that before using the index.
      std::size_t k = 0;
      while (k < members_.size() && members_[k].name != name) ++k;
      return k;
    };
    if (node.value_mode()) {
      // As a map holds them: the last of a repeated name, read in byte order of the names.
      for (const JsonMember& member : node.members()) {
        const std::size_t k = index_of(member.name);
        // Nothing is read yet: a repeated name overwrites the slot, so only its last value reaches
        // the reader, and a bad earlier one raises no error.
        if (k < members_.size()) given[k] = member.value;
      }
      std::array<std::size_t, kInline> order_inline{};
      std::vector<std::size_t> order_heap(members_.size() > kInline ? members_.size() : 0);
      const std::span<std::size_t> order_room =
          members_.size() > kInline ? std::span(order_heap) : std::span(order_inline).first(members_.size());
      std::size_t ordered = 0;
      for (std::size_t k = 0; k < members_.size(); ++k) {
        // Collects the indexes of the members that are present, so the sort and the reads below
        // never touch an empty slot.
        if (given[k].has_value()) order_room[ordered++] = k;
      }
      const std::span<std::size_t> order = order_room.first(ordered);
      // The order decides which error is returned when several members are bad: with bad values
      // for `b` and `a`, the one for `a` is reported, whatever their order in the text.
      std::sort(order.begin(), order.end(),
                [this](std::size_t a, std::size_t b) { return members_[a].name < members_[b].name; });
      for (std::size_t k : order) MV_TRY(members_[k].read(*given[k]));
    } else {
      for (const JsonMember& member : node.members()) {
        const std::size_t k = index_of(member.name);
        if (k == members_.size()) continue;  // not named by the record: skipped
        // Tested before the read, so a second value is not decoded. Names the record does not know
        // may repeat freely, as they were skipped above.
        if (given[k].has_value()) return error_at("duplicate field `" + member.name + "`", member.name_end);
        given[k] = member.value;
        // Read at once in text order, so the first fault in the text is the one reported, ahead of
        // any missing field.
        MV_TRY(members_[k].read(member.value));
      }
    }
    for (std::size_t k = 0; k < members_.size(); ++k) {
      // Presence is what counts here: a member given as null fills its slot and is left to its
      // reader to accept or refuse.
      if (!given[k].has_value() && !members_[k].optional) {
        return error_at("missing field `" + std::string(members_[k].name) + "`", node.end());
      }
    }
    return {};
  }
  if (kind == JsonNode::Kind::Array) {
    const std::size_t wanted = members_.size();
    std::size_t given = 0;
    for (const JsonNode item : node.items()) {
      // Surplus items are counted but not read, so the message can give the true length. A bad
      // item within the wanted ones fails before any length error.
      if (given < wanted) MV_TRY(members_[given].read(item));
      ++given;
    }
    // Optional members count as well: in array form each one needs its item, with null standing
    // for an empty optional text. Two members and one item give "invalid length 1" and "with 2
    // elements".
    if (given < wanted) {
      return error_at("invalid length " + std::to_string(given) + ", expected " + described() + " with " +
                          std::to_string(wanted) + (wanted == 1 ? " element" : " elements"),
                      node.end());
    }
    if (given > wanted) {
      return error_at("invalid length " + std::to_string(given) + ", expected fewer elements in array", node.end());
    }
    return {};
  }
  return json_invalid_type(node, described());
}

}  // namespace mirovan
