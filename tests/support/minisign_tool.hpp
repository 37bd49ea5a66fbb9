// A minisign key pair made by the real `minisign` program in a temporary folder, and signatures
// made with it.
#pragma once

#include <string>

#include "support/temp_dir.hpp"

namespace mirovan::testing {

class MinisignKey {
 public:
  MinisignKey();

  // The public-key file's text, and Base64 of it (the updater's pubkey form).
  std::string public_key_text() const;
  std::string public_key_base64() const;
  // The .minisig text for `data`; `legacy` signs the data itself ("Ed") instead of its hash.
  std::string sign(const std::string& data, bool legacy = false, const std::string& trusted_comment = "release") const;

 private:
  TempDir dir_;
};

}  // namespace mirovan::testing
