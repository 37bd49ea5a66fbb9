// File hashes: SHA-256 as 64 lower-case hexadecimal characters.
#pragma once

#include <string>
#include <string_view>

namespace mirovan {

std::string sha256_hex(std::string_view bytes);

// The same digest of bytes given in pieces, such as a file read a chunk at a time.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given; call once.
  std::string hex();

 private:
  void* ctx_;  // EVP_MD_CTX
};

}  // namespace mirovan
