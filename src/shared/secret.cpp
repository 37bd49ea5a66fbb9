#include "shared/secret.hpp"

#include <openssl/crypto.h>

namespace mirovan {

void secure_wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void wipe_string(std::string& text) {
  secure_wipe(text.data(), text.capacity());
  text.clear();
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace mirovan
