// The encrypted bundle file: a pretty-printed JSON envelope around an AES-256-GCM ciphertext of
// one compact JSON payload, under a key that Argon2id derives from the bundle's own passphrase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/snapshots/snapshots.hpp"
#include "shared/json_reader.hpp"
#include "shared/result.hpp"
#include "shared/secret.hpp"

namespace mirovan {

inline constexpr std::string_view kBundleFormat = "mirovan.encrypted_bundle";
inline constexpr std::int64_t kBundleVersion = 1;
inline constexpr std::string_view kBundleKdf = "Argon2id";
// Additional authenticated data of every bundle ciphertext. Frozen: every bundle written depends on it.
inline constexpr std::string_view kBundleAad = "mirovan-bundle-payload-v01";
// The largest bundle file read. A bundle holds one project's values in plain text, Base64-coded:
// even hundreds of env files at the 1 MB write limit stay far below it, while a file above it
// is refused before it is read or parsed.
inline constexpr std::size_t kMaxBundleBytes = std::size_t{256} << 20;

struct BundleEnvelope {
  std::string format;
  std::int64_t bundle_version = 0;
  std::string algorithm;
  std::string kdf;
  std::string kdf_salt;
  std::string nonce;
  std::string ciphertext;
  std::string tag;
};

struct BundleSnapshotPayload {
  std::string reason;
  std::string created_at;
};

struct BundleEnvFilePayload {
  std::string relative_path;
  std::string environment_name;
  std::vector<SnapshotEntryPayload> entries;
};

struct BundleProjectPayload {
  std::string name;
  std::string root_path;
  std::vector<BundleEnvFilePayload> env_files;
  std::vector<BundleSnapshotPayload> snapshots;
};

struct BundlePayload {
  std::vector<BundleProjectPayload> projects;
  // Values are plain text: overwritten when the payload is released.
  BundlePayload() = default;
  BundlePayload(BundlePayload&&) = default;
  BundlePayload& operator=(BundlePayload&&) = default;
  BundlePayload(const BundlePayload&) = default;
  BundlePayload& operator=(const BundlePayload&) = default;
  ~BundlePayload();
};

// The file text: "{", one member per line indented by two spaces, "}" with no final line feed.
std::string write_bundle_envelope(const BundleEnvelope& envelope);
// Compact JSON, members in declaration order.
std::string write_bundle_payload(const BundlePayload& payload);

// Record readers (object or array form). Fuzz targets call the text readers directly: they
// derive no key. Text mode: a member given twice or anything after the value is refused.
JsonResult<BundleEnvelope> read_bundle_envelope_node(const JsonNode& node);
JsonResult<BundlePayload> read_bundle_payload_node(const JsonNode& node);
Result<BundleEnvelope> read_bundle_envelope(std::string_view text);
Result<BundlePayload> read_bundle_payload(std::string_view text);

// Argon2id of the bundle passphrase under the envelope's Base64 salt.
Result<SecretBytes> derive_bundle_key(std::string_view passphrase, std::string_view kdf_salt);
// Seals the payload text under a fresh salt and nonce into a complete envelope.
Result<BundleEnvelope> seal_bundle_payload(std::string_view passphrase, std::string_view payload_json);
// UnsupportedBundle unless format and version are this system's; "kdf" is not checked.
Status check_bundle_envelope(const BundleEnvelope& envelope);
// Checks the envelope, derives the key and opens the ciphertext: the payload's JSON bytes.
Result<SecretBytes> open_bundle_envelope(BundleEnvelope envelope, std::string_view passphrase);

}  // namespace mirovan
