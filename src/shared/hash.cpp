#include "shared/hash.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace mirovan {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    // Only an allocation failure inside OpenSSL gets here; a wrong hash would be worse than stopping.
    std::fputs("could not compute sha-256 digest\n", stderr);
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace mirovan
