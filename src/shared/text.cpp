#include "shared/text.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace mirovan {
namespace {

// Decodes one UTF-8 sequence at text[pos]; returns its length, or 0 when it is malformed.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  const std::size_t left = text.size() - pos;
  auto cont = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]) & 0xC0u; };
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left < 2 || cont(1) != 0x80) return 0;
    out = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(text[pos + 1]) & 0x3Fu);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || cont(1) != 0x80 || cont(2) != 0x80) return 0;
    char32_t c = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[pos + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(text[pos + 2]) & 0x3Fu);
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    out = c;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || cont(1) != 0x80 || cont(2) != 0x80 || cont(3) != 0x80) return 0;
    char32_t c = ((b0 & 0x07u) << 18) | ((static_cast<unsigned char>(text[pos + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(text[pos + 2]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(text[pos + 3]) & 0x3Fu);
    if (c < 0x10000 || c > 0x10FFFF) return 0;
    out = c;
    return 4;
  }
  return 0;
}

// Length of the longest start of a well-formed sequence at text[pos] (at least 1): what one
// U+FFFD stands for when the sequence there is malformed, the "maximal subpart" practice of the
// Unicode standard and the WHATWG decoder.
std::size_t maximal_subpart(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  while (n < length && pos + n < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos + n]);
    if (b < low || b > high) break;
    low = 0x80;
    high = 0xBF;
    ++n;
  }
  return n;
}

// ASCII bytes never start or continue a longer sequence, so they need no decoding.
bool is_ascii_white_space(unsigned char b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character ending at text[end-1], or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    char32_t c = 0;
    if (decode(text, end - len, c) == len && is_white_space(c)) return len;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Eight ASCII bytes at a time: most stored texts are ASCII.
    std::uint64_t word;
    if (pos + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + pos, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        pos += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t c = 0;
    std::size_t n = decode(text, pos, c);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    std::size_t n = decode(text, pos, c);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      pos += maximal_subpart(text, pos);
    } else {
      out.append(text.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      ++pos;
      continue;
    }
    char32_t c = 0;
    std::size_t n = decode(text, pos, c);
    if (n == 0 || !is_white_space(c)) break;
    pos += n;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const auto b = static_cast<unsigned char>(text[end - 1]);
    if (b < 0x80) {  // no longer sequence ends in an ASCII byte
      if (!is_ascii_white_space(b)) break;
      --end;
      continue;
    }
    std::size_t n = white_space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(0, end);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::size_t find_json_special(std::string_view text, std::size_t from) {
  // Eight bytes at a time, as most texts hold none: a high bit marks each byte that is zero
  // after the test's XOR or mask, exactly (no carry runs from one byte into the next), so the
  // lowest marked byte is the first special one.
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  const auto zero_bytes = [](std::uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); };
  std::size_t k = from;
  for (; k + sizeof(std::uint64_t) <= text.size(); k += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + k, sizeof word);
    const std::uint64_t special =
        zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\')) | zero_bytes(word & (kOnes * 0xE0));
    if (special != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return k + static_cast<std::size_t>(std::countr_zero(special)) / 8;
      }
      break;
    }
  }
  for (; k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c < 0x20 || c == '"' || c == '\\') return k;
  }
  return text.size();
}

}  // namespace mirovan
