// The workspace key (Argon2id from a passphrase) and AES-256-GCM records for every stored secret.
// Keys are passed as raw bytes; a SecretBytes key passes in through view().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/result.hpp"
#include "shared/secret.hpp"

namespace mirovan {

inline constexpr std::string_view kRecordAlgorithm = "AES-256-GCM";
inline constexpr std::int64_t kRecordKeyVersion = 1;
inline constexpr std::size_t kKeySize = 32;

// One sealed value. nonce, ciphertext and tag are Base64 text; aad is never stored, readers rebuild it.
struct EncryptedRecord {
  std::string algorithm;
  std::string nonce;
  std::string ciphertext;
  std::string tag;
  std::string aad;
  std::int64_t key_version = kRecordKeyVersion;
};

// Argon2id (19,456 KiB, 2 passes, 1 lane, version 0x13) of the passphrase under the Base64 salt; 32 bytes.
Result<SecretBytes> derive_master_key(std::string_view passphrase, std::string_view salt_b64);
// What derive_master_key refuses, checked without deriving.
Status check_master_key_inputs(std::string_view passphrase, std::string_view salt_b64);
// 16 random bytes as Base64 text, for a new workspace or bundle.
Result<std::string> new_salt_b64();

// Seals the plaintext under the 32-byte key and a fresh random nonce.
Result<EncryptedRecord> encrypt_record(std::string_view key, std::string_view plaintext, std::string_view aad);
// encrypt_record for many values under one key: the key schedule is set up once, and nonces are
// drawn from the random source a batch at a time (each used once, wiped as it goes). A scan
// seals every value of a project again, thousands of them.
class RecordSealer {
 public:
  explicit RecordSealer(std::string_view key);
  ~RecordSealer();
  RecordSealer(const RecordSealer&) = delete;
  RecordSealer& operator=(const RecordSealer&) = delete;

  Result<EncryptedRecord> seal(std::string_view plaintext, std::string_view aad);

 private:
  static constexpr std::size_t kNonceSize = 12;
  static constexpr std::size_t kBatch = 64;
  void* ctx_ = nullptr;  // EVP_CIPHER_CTX with the key set; null when the key was refused
  unsigned char nonces_[kNonceSize * kBatch];
  std::size_t next_nonce_ = kBatch;  // none drawn yet
};

// Opens a record sealed by encrypt_record; every failure to authenticate is Crypto.
Result<SecretBytes> decrypt_record(std::string_view key, const EncryptedRecord& record);
// decrypt_record and decrypt_entry_value for many records under one key: the key schedule is
// set up once. A snapshot opens every value of a file again, tens of thousands in a large one.
class RecordOpener {
 public:
  explicit RecordOpener(std::string_view key);
  ~RecordOpener();
  RecordOpener(const RecordOpener&) = delete;
  RecordOpener& operator=(const RecordOpener&) = delete;

  Result<SecretBytes> open(const EncryptedRecord& record);
  Result<std::string> open_entry_value(std::string_view project_id, std::string_view env_file_id,
                                       std::string_view key_name, std::string_view nonce, std::string_view ciphertext,
                                       std::string_view tag);

 private:
  Result<SecretBytes> open_parts(std::string_view nonce_b64, std::string_view ciphertext_b64, std::string_view tag_b64,
                                 std::string_view aad);
  void* ctx_ = nullptr;  // EVP_CIPHER_CTX with the key set; null when the key was refused
  std::string aad_;      // an entry value's associated data, its room kept from one to the next
};
// What decrypt_record refuses whatever the key, in its order, checked without decoding the
// ciphertext: a large record's form costs nothing to check before a key is derived for it.
Status check_record_form(const EncryptedRecord& record);

// Associated data binding an entry value to its project, env file and key name.
std::string entry_aad(std::string_view project_id, std::string_view env_file_id, std::string_view key_name);
void append_entry_aad(std::string& out, std::string_view project_id, std::string_view env_file_id,
                      std::string_view key_name);
// Opens one stored entry value from its three stored texts; the plaintext must be UTF-8.
Result<std::string> decrypt_entry_value(std::string_view key, std::string_view project_id, std::string_view env_file_id,
                                        std::string_view key_name, std::string_view nonce, std::string_view ciphertext,
                                        std::string_view tag);

}  // namespace mirovan
