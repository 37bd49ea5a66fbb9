/*
 * Computes SHA-256 digests with OpenSSL, either in one call or piece by piece through a context
 * that the class owns. Both ways end in `hex_of`, and any OpenSSL failure ends the process, so
 * callers have no error to check.
 */
#include "shared/hash.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace mirovan {

namespace {

// Only an allocation failure inside OpenSSL gets here; a wrong hash would be worse than stopping.
[[noreturn]] void digest_failed() {
  std::fputs("could not compute sha-256 digest\n", stderr);
  std::abort();
}

std::string hex_of(const unsigned char* digest, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  // The high half of each byte comes first, so 0xA7 gives "a7"; 32 bytes fill the 64 reserved
  // characters.
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    digest_failed();
  }
  return hex_of(digest, length);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // Aborting here means that the other methods can rely on a started, non-null context.
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    digest_failed();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1) digest_failed();
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Finalising ends the context and nothing here starts it again, so all `update` calls must come
  // before this.
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &length) != 1 || length != 32) digest_failed();
  return hex_of(digest, length);
}

}  // namespace mirovan
