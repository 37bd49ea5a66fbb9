#include "shared/base64.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace mirovan {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kInvalid = -1;

constexpr std::array<int, 256> make_reverse() {
  std::array<int, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<int, 256> kReverse = make_reverse();

AppError invalid() { return AppError::message("invalid base64 data"); }

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

void append_base64(std::string& out, std::string_view bytes) {
  // Written in place: a snapshot's sealed payload runs to megabytes.
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4, '=');
  char* to = out.data() + start;
  const auto byte = [&bytes](std::size_t at) { return std::uint32_t{static_cast<unsigned char>(bytes[at])}; };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    *to++ = kAlphabet[(n >> 18) & 63];
    *to++ = kAlphabet[(n >> 12) & 63];
    *to++ = kAlphabet[(n >> 6) & 63];
    *to++ = kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t n = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0);
    *to++ = kAlphabet[(n >> 18) & 63];
    *to++ = kAlphabet[(n >> 12) & 63];
    if (rest == 2) *to = kAlphabet[(n >> 6) & 63];  // the rest of the group stays "="
  }
}

namespace {

// Hands each decoded byte to `sink` (which may ignore it); returns the decoded size, or none for
// a text the canonical form refuses.
template <class Sink>
std::optional<std::size_t> decode_canonical(std::string_view text, Sink sink) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t size = 0;
  auto put = [&size, &sink](std::uint32_t byte) {
    sink(size, static_cast<unsigned char>(byte & 0xFF));
    ++size;
  };
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding may only close the final group, as "xx==" or "xxx=".
    std::size_t padding = 0;
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    int v[4] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      v[k] = kReverse[static_cast<unsigned char>(text[i + k])];
      if (v[k] == kInvalid) return std::nullopt;
    }
    const std::uint32_t n =
        (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    put(n >> 16);
    if (padding == 2) {
      if ((n & 0xFFFF) != 0) return std::nullopt;  // unused low bits of the second character
      continue;
    }
    put(n >> 8);
    if (padding == 1) {
      if ((n & 0xFF) != 0) return std::nullopt;  // unused low bits of the third character
      continue;
    }
    put(n);
  }
  return size;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  if (!decode_canonical(text, [&out](std::size_t, unsigned char byte) { out += static_cast<char>(byte); })) {
    return invalid();
  }
  return out;
}

Status decode_base64_into(std::string_view text, unsigned char* out) {
  if (!decode_canonical(text, [out](std::size_t at, unsigned char byte) { out[at] = byte; })) return invalid();
  return {};
}

Result<std::size_t> decoded_base64_size(std::string_view text) {
  const std::optional<std::size_t> size = decode_canonical(text, [](std::size_t, unsigned char) {});
  if (!size.has_value()) return invalid();
  return *size;
}

}  // namespace mirovan
