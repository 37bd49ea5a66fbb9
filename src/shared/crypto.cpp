#include "shared/crypto.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "shared/base64.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

constexpr std::uint32_t kArgonMemoryKiB = 19456;
constexpr std::uint32_t kArgonPasses = 2;
constexpr std::uint32_t kArgonLanes = 1;
constexpr std::size_t kMinSaltSize = 8;
constexpr std::uint64_t kArgonMaxInput = 0xFFFFFFFFull;  // libargon2 takes 32-bit lengths
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::uint64_t kMaxSealedInput = 1ull << 36;
// EVP lengths are int; longer inputs go through in pieces.
constexpr std::size_t kEvpChunk = 1u << 30;
// Sealed a piece at a time into Base64: a multiple of 3 bytes, so the pieces' texts join up.
constexpr std::size_t kSealPiece = 3 * 16384;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool feed_aad(EVP_CIPHER_CTX* ctx, std::string_view aad, bool encrypting) {
  for (std::size_t at = 0; at < aad.size(); at += kEvpChunk) {
    const int n = static_cast<int>(std::min(kEvpChunk, aad.size() - at));
    int out_len = 0;
    const int ok = encrypting ? EVP_EncryptUpdate(ctx, nullptr, &out_len, bytes_of(aad) + at, n)
                              : EVP_DecryptUpdate(ctx, nullptr, &out_len, bytes_of(aad) + at, n);
    if (ok != 1) return false;
  }
  return true;
}

// GCM is a stream mode: each piece's output is exactly as long as its input.
bool feed_data(EVP_CIPHER_CTX* ctx, std::string_view in, unsigned char* out, bool encrypting) {
  for (std::size_t at = 0; at < in.size(); at += kEvpChunk) {
    const int n = static_cast<int>(std::min(kEvpChunk, in.size() - at));
    int out_len = 0;
    const int ok = encrypting ? EVP_EncryptUpdate(ctx, out + at, &out_len, bytes_of(in) + at, n)
                              : EVP_DecryptUpdate(ctx, out + at, &out_len, bytes_of(in) + at, n);
    if (ok != 1 || out_len != n) return false;
  }
  return true;
}

}  // namespace

Status check_master_key_inputs(std::string_view passphrase, std::string_view salt_b64) {
  MV_TRY_ASSIGN(const std::size_t salt_size, decoded_base64_size(salt_b64));
  if (passphrase.size() > kArgonMaxInput) return AppError::crypto();
  if (salt_size < kMinSaltSize || salt_size > kArgonMaxInput) return AppError::crypto();
  return {};
}

Result<SecretBytes> derive_master_key(std::string_view passphrase, std::string_view salt_b64) {
  MV_TRY(check_master_key_inputs(passphrase, salt_b64));
  MV_TRY_ASSIGN(const std::string salt, decode_base64(salt_b64));
  SecretBytes key(kKeySize);
  const int rc =
      argon2_hash(kArgonPasses, kArgonMemoryKiB, kArgonLanes, passphrase.data(), passphrase.size(), salt.data(),
                  salt.size(), key.data(), key.size(), nullptr, 0, Argon2_id, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return AppError::crypto();
  return key;
}

Result<std::string> new_salt_b64() {
  unsigned char salt[16];
  if (RAND_bytes(salt, sizeof salt) != 1) return AppError::crypto();
  return encode_base64({reinterpret_cast<const char*>(salt), sizeof salt});
}

RecordSealer::RecordSealer(std::string_view key) {
  if (key.size() != kKeySize) return;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key), nullptr) != 1)
    return;
  ctx_ = ctx.release();
}

RecordSealer::~RecordSealer() {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));  // clears the key schedule
  OPENSSL_cleanse(nonces_, sizeof nonces_);
}

Result<EncryptedRecord> RecordSealer::seal(std::string_view plaintext, std::string_view aad) {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  if (ctx == nullptr) return AppError::crypto();
  if (plaintext.size() > kMaxSealedInput || aad.size() > kMaxSealedInput) return AppError::crypto();
  if (next_nonce_ == kBatch) {
    if (RAND_bytes(nonces_, sizeof nonces_) != 1) return AppError::crypto();
    next_nonce_ = 0;
  }
  unsigned char nonce[kNonceSize];
  unsigned char* drawn = nonces_ + kNonceSize * next_nonce_++;
  std::copy(drawn, drawn + kNonceSize, nonce);
  OPENSSL_cleanse(drawn, kNonceSize);

  // A new nonce on the keyed context starts a new message under the same key.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1) return AppError::crypto();
  if (!feed_aad(ctx, aad, true)) return AppError::crypto();
  // The ciphertext goes into its Base64 text a piece at a time and never stands whole beside it.
  std::string body;
  body.reserve((plaintext.size() + 2) / 3 * 4);
  unsigned char piece[kSealPiece];
  for (std::size_t at = 0; at < plaintext.size(); at += kSealPiece) {
    const std::string_view in = plaintext.substr(at, kSealPiece);
    if (!feed_data(ctx, in, piece, true)) return AppError::crypto();
    append_base64(body, {reinterpret_cast<const char*>(piece), in.size()});
  }
  unsigned char final_block[EVP_MAX_BLOCK_LENGTH];
  int final_len = 0;
  unsigned char tag[kTagSize];
  if (EVP_EncryptFinal_ex(ctx, final_block, &final_len) != 1 || final_len != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
    return AppError::crypto();

  return EncryptedRecord{std::string(kRecordAlgorithm),
                         encode_base64({reinterpret_cast<const char*>(nonce), sizeof nonce}),
                         std::move(body),
                         encode_base64({reinterpret_cast<const char*>(tag), sizeof tag}),
                         std::string(aad),
                         kRecordKeyVersion};
}

Result<EncryptedRecord> encrypt_record(std::string_view key, std::string_view plaintext, std::string_view aad) {
  return RecordSealer(key).seal(plaintext, aad);
}

Status check_record_form(const EncryptedRecord& record) {
  if (record.algorithm != kRecordAlgorithm || record.key_version != kRecordKeyVersion) return AppError::crypto();
  MV_TRY_ASSIGN(const std::size_t nonce_size, decoded_base64_size(record.nonce));
  if (nonce_size != kNonceSize) return AppError::crypto();
  MV_TRY_ASSIGN(const std::size_t body_size, decoded_base64_size(record.ciphertext));
  MV_TRY_ASSIGN(const std::size_t tag_size, decoded_base64_size(record.tag));
  if (body_size + tag_size < kTagSize) return AppError::crypto();
  return {};
}

namespace {

// Opens the sealed value given as its Base64 texts on `ctx` (keyed, awaiting a nonce) into the
// buffer that `allocate(size)` gives (size: the plaintext's length), in the refusal order of
// decrypt_record. The ciphertext is decoded into that buffer and opened in place, so a large
// value costs its Base64 text and one buffer. On failure the buffer may hold unauthenticated
// bytes: the caller wipes it.
template <class Allocate>
Status open_sealed(EVP_CIPHER_CTX* ctx, std::string_view nonce_b64, std::string_view body_b64, std::string_view tag_b64,
                   std::string_view aad, Allocate allocate) {
  if (ctx == nullptr) return AppError::crypto();
  // Nonce and tag are decoded into the stack: a snapshot opens tens of thousands of values.
  MV_TRY_ASSIGN(const std::size_t nonce_size, decoded_base64_size(nonce_b64));
  if (nonce_size != kNonceSize) return AppError::crypto();
  unsigned char nonce[kNonceSize];
  MV_TRY(decode_base64_into(nonce_b64, nonce));
  MV_TRY_ASSIGN(const std::size_t body_size, decoded_base64_size(body_b64));
  MV_TRY_ASSIGN(const std::size_t tag_size, decoded_base64_size(tag_b64));
  // The tag is whatever the last 16 bytes of body and tag together are: a tag of the wrong length
  // fails authentication unless the bytes before it complete it.
  if (body_size + tag_size < kTagSize) return AppError::crypto();
  const std::size_t size = body_size + tag_size - kTagSize;
  unsigned char tag[kTagSize];
  unsigned char* out = allocate(size);
  if (tag_size == kTagSize) {
    MV_TRY(decode_base64_into(body_b64, out));
    MV_TRY(decode_base64_into(tag_b64, tag));
  } else {
    MV_TRY_ASSIGN(const std::string tag_text, decode_base64(tag_b64));
    MV_TRY_ASSIGN(std::string joined, decode_base64(body_b64));
    joined += tag_text;
    std::copy_n(bytes_of(joined), size, out);
    std::copy_n(bytes_of(joined) + size, kTagSize, tag);
  }

  // A new nonce on the keyed context starts a new message under the same key.
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1) return AppError::crypto();
  if (!feed_aad(ctx, aad, false)) return AppError::crypto();
  if (!feed_data(ctx, {reinterpret_cast<const char*>(out), size}, out, false)) return AppError::crypto();
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) return AppError::crypto();
  unsigned char final_block[EVP_MAX_BLOCK_LENGTH];
  int final_len = 0;
  if (EVP_DecryptFinal_ex(ctx, final_block, &final_len) != 1) return AppError::crypto();
  return {};
}

}  // namespace

RecordOpener::RecordOpener(std::string_view key) {
  if (key.size() != kKeySize) return;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key), nullptr) != 1)
    return;
  ctx_ = ctx.release();
}

RecordOpener::~RecordOpener() {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));  // clears the key schedule
}

Result<SecretBytes> RecordOpener::open(const EncryptedRecord& record) {
  if (record.algorithm != kRecordAlgorithm || record.key_version != kRecordKeyVersion) return AppError::crypto();
  return open_parts(record.nonce, record.ciphertext, record.tag, record.aad);
}

Result<SecretBytes> RecordOpener::open_parts(std::string_view nonce_b64, std::string_view ciphertext_b64,
                                             std::string_view tag_b64, std::string_view aad) {
  // Unauthenticated plaintext lives only in this wiped buffer and is dropped on failure.
  SecretBytes plaintext;
  MV_TRY(open_sealed(static_cast<EVP_CIPHER_CTX*>(ctx_), nonce_b64, ciphertext_b64, tag_b64, aad,
                     [&plaintext](std::size_t size) {
                       plaintext = SecretBytes(size);
                       return plaintext.data();
                     }));
  return plaintext;
}

Result<std::string> RecordOpener::open_entry_value(std::string_view project_id, std::string_view env_file_id,
                                                   std::string_view key_name, std::string_view nonce,
                                                   std::string_view ciphertext, std::string_view tag) {
  // Opened straight into the text returned, which is wiped on any failure.
  std::string value;
  aad_.clear();
  append_entry_aad(aad_, project_id, env_file_id, key_name);
  Status opened =
      open_sealed(static_cast<EVP_CIPHER_CTX*>(ctx_), nonce, ciphertext, tag, aad_, [&value](std::size_t size) {
        value.assign(size, '\0');
        return reinterpret_cast<unsigned char*>(value.data());
      });
  if (opened.ok() && !is_valid_utf8(value)) opened = AppError::crypto();
  if (!opened.ok()) {
    wipe_string(value);
    return opened.take_error();
  }
  return value;
}

Result<SecretBytes> decrypt_record(std::string_view key, const EncryptedRecord& record) {
  if (record.algorithm != kRecordAlgorithm || record.key_version != kRecordKeyVersion) return AppError::crypto();
  return RecordOpener(key).open(record);
}

void append_entry_aad(std::string& out, std::string_view project_id, std::string_view env_file_id,
                      std::string_view key_name) {
  // The separator is part of every stored entry value's seal: changing it makes all of them unreadable.
  out.reserve(out.size() + project_id.size() + env_file_id.size() + key_name.size() + 2);
  out.append(project_id).append(":").append(env_file_id).append(":").append(key_name);
}

std::string entry_aad(std::string_view project_id, std::string_view env_file_id, std::string_view key_name) {
  std::string aad;
  append_entry_aad(aad, project_id, env_file_id, key_name);
  return aad;
}

Result<std::string> decrypt_entry_value(std::string_view key, std::string_view project_id, std::string_view env_file_id,
                                        std::string_view key_name, std::string_view nonce, std::string_view ciphertext,
                                        std::string_view tag) {
  return RecordOpener(key).open_entry_value(project_id, env_file_id, key_name, nonce, ciphertext, tag);
}

}  // namespace mirovan
