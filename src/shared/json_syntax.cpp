/*
 * Checks a whole JSON text by recursive descent and later decodes single strings and numbers from
 * it with the same code. A parser is a text plus one position that moves only forward; each step
 * starts at its first character and leaves the position just after what it accepted. The first
 * error stops the descent and is passed up with its byte offset. The decoding entry points drop
 * the status, so they may only be used at a string or number in a text that has already passed the
 * check.
 */
#include "shared/json_syntax.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "shared/text.hpp"

namespace mirovan::json_detail {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one to four bytes by the size of the code point: 0x20AC takes the three-byte branch and
// becomes E2 82 AC. The caller has already joined surrogate pairs, so no surrogate half arrives
// here.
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

// Recursive descent over the text, checking its syntax without keeping anything; the same code
// decodes one string or number when a node is read. Depth is checked before every descent, so
// the stack stays bounded whatever the input.
class Parser {
 public:
  // Takes the whole text even when starting in the middle, so offsets stay relative to the
  // document.
  explicit Parser(std::string_view text, std::size_t at = 0) : s_(text), i_(at) {}

  JsonStatus check_document() {
    MV_TRY(check_value(0));
    skip_space();
    // One value is the whole document; after it only white space may follow, so "1 2" is refused
    // at the 2.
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
  // Placed at the end of the text, wherever the unfinished value began.
  JsonError eof(const char* what) const { return error_at(std::string("EOF while parsing ") + what, s_.size()); }

  // `depth` is the number of containers already open around this value. With 128 open, scalars
  // still pass but another bracket is refused at its own offset, before any further recursion.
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
        if (depth + 1 > kJsonMaxDepth) return error_at("recursion limit exceeded", i_);
        return check_array(depth + 1);
      case '{':
        if (depth + 1 > kJsonMaxDepth) return error_at("recursion limit exceeded", i_);
        return check_object(depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          // The number is converted in full even though the result is dropped, so one out of range
          // is refused by the check and not met later by a decoder.
          JsonNumber ignored;
          return parse_number(ignored);
        }
        return error_at("expected value", i_);
    }
  }

  // Compares byte by byte so that a cut-off word and a wrong one differ: "nul" is an end of text,
  // "nulx" fails at the x.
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
      // Without this test "[1,]" would go round the loop and fail as a missing value. At the end
      // of the text the test is skipped and check_value reports the end.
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

  // Exactly four digits are consumed, so the value is at most 0xFFFF and cannot overflow.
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

  // At the opening quote; leaves i_ after the closing one. Decodes into `out` when given.
  JsonStatus parse_string(std::string* out) {
    ++i_;
    auto put = [out](char c) {
      if (out != nullptr) *out += c;
    };
    for (;;) {
      const std::size_t run = i_;
      // Jumps to the next quote, backslash or control character, so plain runs are handled as one
      // chunk. A chunk is cut only at single-byte characters, so a valid multi-byte sequence is
      // never split between two chunks.
      i_ = find_json_special(s_, i_);
      const std::string_view chunk = s_.substr(run, i_ - run);
      // UTF-8 is validated only when nothing is being decoded; a decoding pass relies on the
      // earlier check of the same bytes.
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
          const std::size_t escape_at = i_ - 1;
          MV_TRY_ASSIGN(std::uint32_t cp, hex4());
          // A low half is accepted only straight after a high half, which the branch below
          // consumes together with it.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return error_at("lone leading surrogate in hex escape", escape_at);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The bound covers both characters read here, so the text may end anywhere after the
            // first half.
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              return error_at("unexpected end of hex escape", i_ < s_.size() ? i_ : s_.size());
            }
            i_ += 2;
            MV_TRY_ASSIGN(std::uint32_t low, hex4());
            if (low < 0xDC00 || low > 0xDFFF) return error_at("lone leading surrogate in hex escape", escape_at);
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          if (out != nullptr) append_utf8(*out, cp);
          break;
        }
        default: return error_at("invalid escape", i_ - 1);
      }
    }
  }

  // The caller has seen a minus sign or a digit at the current position, so the first read is in
  // range.
  JsonStatus parse_number(JsonNumber& out) {
    const std::size_t begin = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (at_end()) return eof("a value");
    if (s_[i_] == '0') {
      ++i_;
      // A leading zero must stand alone: "0" and "0.5" pass, "01" is refused at the 1.
      if (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') return error_at("invalid number", i_);
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return error_at("invalid number", i_);
    }
    // The spelling decides the kind, not the value: 1.0 and 1e2 are floating point although both
    // are whole.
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
      // A magnitude beyond 64 bits fails the conversion and falls through to floating point, as
      // 18446744073709551616 does.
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
        // The negative range reaches one further than the positive. -9223372036854775808 is still
        // an Int, while the next lower integer falls through to floating point.
        if (magnitude <= kMaxI64 + 1) {
          out.kind = JsonNode::Kind::Int;
          // The magnitude 2^63 has no positive signed counterpart, so the minimum is named
          // directly instead of being negated.
          out.int_value = magnitude == kMaxI64 + 1 ? std::numeric_limits<std::int64_t>::min()
                                                   : -static_cast<std::int64_t>(magnitude);
          return {};
        }
      }
      // Integers beyond 64 bits are held as floating point.
    }
    // strtod needs a terminated string, which a view into the text is not.
    const std::string copy(literal);
    const double value = std::strtod(copy.c_str(), nullptr);
    // Overflow such as 1e400 comes back as infinity and is refused at the number's last character;
    // a value too small to represent is not refused.
    if (std::isinf(value)) return error_at("number out of range", i_ - 1);
    out.kind = JsonNode::Kind::Float;
    out.float_value = value;
    return {};
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

JsonStatus check_document(std::string_view text) { return Parser(text).check_document(); }

std::string decode_string_at(std::string_view text, std::size_t at) { return Parser(text, at).decode_string(); }

JsonNumber decode_number_at(std::string_view text, std::size_t at) { return Parser(text, at).decode_number(); }

}  // namespace mirovan::json_detail
