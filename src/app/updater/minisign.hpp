// Minisign signature checks (Ed25519 through libsodium), for signed update packages.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/result.hpp"

namespace mirovan {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signed message is the BLAKE2b-512 hash of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// The two-line text of a minisign public-key file (comment line, key line).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The four-line text of a .minisig file.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks the algorithm, the key id, the signature over `data` and the global signature over
// the trusted comment. Every refusal is a Message naming what failed.
Status verify_minisign(std::string_view data, const MinisignPublicKey& key, const MinisignSignature& signature);

// The forms the updater is configured and served with: Base64 of the public-key file text and
// Base64 of the .minisig text.
Status verify_minisign_base64(std::string_view data, std::string_view public_key_base64,
                              std::string_view signature_base64);

}  // namespace mirovan
