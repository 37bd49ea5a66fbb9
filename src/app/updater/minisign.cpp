/*
 * Parses minisign key and signature texts and checks data against them with libsodium.
 * verify_minisign_base64 is the whole path: it decodes both Base64 wrappings, parses the two texts
 * into fixed-size arrays and hands them to verify_minisign. That function compares the key ids,
 * then checks the signature over the data, then the one over the trusted comment, and the first
 * failure ends the check.
 */
#include "app/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "shared/base64.hpp"

namespace mirovan {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The trailing space belongs to the prefix, so the trusted comment starts after it and enters the
// global check without it.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Lines without their "\n" (and a "\r" before it); one final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Both "a\nb\n" and "a\nb" give two lines, while "a\n\n" gives "a" and an empty line, which the
  // exact line counts in the parsers include.
  while (!text.empty()) {
    const std::size_t at = text.find('\n');
    std::string_view line = text.substr(0, at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

// The length must match exactly, because the callers copy from fixed offsets with memcpy and do no
// bounds checks of their own.
Result<std::string> decode_line(std::string_view line, std::size_t size, const char* what) {
  auto bytes = decode_base64(line);
  if (!bytes.ok() || bytes->size() != size) return AppError::message(std::string("invalid ") + what);
  return std::move(bytes).value();
}

Status sodium_ready() {
  // The static makes the call run once, even with several threads. sodium_init returns 1 when the
  // library is already set up, so only a negative result is a failure.
  static const int rc = sodium_init();
  if (rc < 0) return AppError::message("cannot initialise libsodium");
  return {};
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return AppError::message("invalid minisign public key");
  }
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
  MV_TRY_ASSIGN(std::string raw, decode_line(lines[1], 42, "minisign public key"));
  if (raw.compare(0, 2, "Ed") != 0) return AppError::message("unsupported minisign public key algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return AppError::message("invalid minisign signature");
  }
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature. The global signature
  // on the fourth line is 64 bare bytes.
  MV_TRY_ASSIGN(std::string raw, decode_line(lines[1], 74, "minisign signature"));
  MV_TRY_ASSIGN(std::string global, decode_line(lines[3], 64, "minisign global signature"));
  MinisignSignature signature;
  const std::string_view algorithm(raw.data(), 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return AppError::message("unsupported minisign signature algorithm");
  }
  std::memcpy(signature.key_id.data(), raw.data() + 2, 8);
  std::memcpy(signature.signature.data(), raw.data() + 10, 64);
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(signature.global_signature.data(), global.data(), 64);
  return signature;
}

Status verify_minisign(std::string_view data, const MinisignPublicKey& key, const MinisignSignature& signature) {
  MV_TRY(sodium_ready());
  // Comparing the ids first gives a wrong key its own message; the proof is the signature check
  // below.
  if (signature.key_id != key.key_id) {
    return AppError::message("the signature was made with a different key than the updater's public key");
  }

  int rc = 0;
  if (signature.prehashed) {
    // The signed message is the full 64-byte hash; a shorter digest is a different message and
    // would not verify.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    if (crypto_generichash(digest, sizeof digest, bytes_of(data), data.size(), nullptr, 0) != 0) {
      return AppError::message("cannot hash the signed data");
    }
    rc = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature.signature.data(), bytes_of(data), data.size(), key.key.data());
  }
  if (rc != 0) return AppError::message("the signature does not match the data");

  // The global signature covers the 64 signature bytes, without algorithm and key id, followed
  // directly by the comment text. Another order or an added separator would make it fail.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(), bytes_of(global_message), global_message.size(),
                                  key.key.data()) != 0) {
    return AppError::message("the signature's trusted comment does not verify");
  }
  return {};
}

Status verify_minisign_base64(std::string_view data, std::string_view public_key_base64,
                              std::string_view signature_base64) {
  auto key_text = decode_base64(public_key_base64);
  if (!key_text.ok()) return AppError::message("invalid updater public key: not Base64");
  auto signature_text = decode_base64(signature_base64);
  if (!signature_text.ok()) return AppError::message("invalid update signature: not Base64");
  MV_TRY_ASSIGN(MinisignPublicKey key, parse_minisign_public_key(key_text.value()));
  MV_TRY_ASSIGN(MinisignSignature signature, parse_minisign_signature(signature_text.value()));
  return verify_minisign(data, key, signature);
}

}  // namespace mirovan
