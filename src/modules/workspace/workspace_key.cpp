/*
 * Turns a passphrase into the master key by way of the single row in workspace_metadata. When the
 * row exists, the key derived with its salt must open the stored verifier to `kVerifierText`. When
 * there is none, a new salt and verifier are written, and the passphrase given becomes the
 * workspace's own. The row holds neither passphrase nor key.
 */
#include "modules/workspace/workspace_key.hpp"

#include <mutex>

#include "shared/clock.hpp"
#include "shared/crypto.hpp"

namespace mirovan {
namespace {

struct WorkspaceRecord {
  std::string kdf_salt;
  EncryptedRecord verifier;
};

Result<std::optional<WorkspaceRecord>> load_workspace_record(Db& db) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT kdf_salt, verifier_nonce, verifier_ciphertext, verifier_tag "
                                      "FROM workspace_metadata WHERE id = 1"));
  MV_TRY_ASSIGN(bool row, stmt.step());
  // No row is a success with an empty optional, kept apart from a query error, because only the
  // former may lead to creating a record.
  if (!row) return std::optional<WorkspaceRecord>();
  WorkspaceRecord record;
  MV_TRY_ASSIGN(record.kdf_salt, stmt.text(0));
  record.verifier.algorithm = std::string(kRecordAlgorithm);
  MV_TRY_ASSIGN(record.verifier.nonce, stmt.text(1));
  MV_TRY_ASSIGN(record.verifier.ciphertext, stmt.text(2));
  MV_TRY_ASSIGN(record.verifier.tag, stmt.text(3));
  // Taken from the constant, not the row: it must equal what `create_workspace_record` sealed
  // with, or even the right passphrase fails.
  record.verifier.aad = std::string(kVerifierAad);
  record.verifier.key_version = kRecordKeyVersion;
  return std::optional<WorkspaceRecord>(std::move(record));
}

Result<SecretBytes> check_passphrase(const WorkspaceRecord& record, std::string_view passphrase) {
  // A failed derivation, such as from a malformed salt, keeps its own error; only the checks below
  // give InvalidPassphrase.
  MV_TRY_ASSIGN(SecretBytes key, derive_master_key(passphrase, record.kdf_salt));
  // Whatever the reason the verifier does not open (wrong key, altered columns), the passphrase is wrong.
  auto opened = decrypt_record(key.view(), record.verifier);
  if (!opened.ok()) return AppError::invalid_passphrase();
  if (!constant_time_equal(opened.value().view(), kVerifierText)) return AppError::invalid_passphrase();
  return key;
}

Result<SecretBytes> create_workspace_record(Db& db, std::string_view passphrase) {
  MV_TRY_ASSIGN(std::string salt, new_salt_b64());
  MV_TRY_ASSIGN(SecretBytes key, derive_master_key(passphrase, salt));
  MV_TRY_ASSIGN(EncryptedRecord verifier, encrypt_record(key.view(), kVerifierText, kVerifierAad));
  const std::string now = now_rfc3339();
  // `?6` fills both timestamps, so they start equal. A failed insert returns here, so no key is
  // handed out for a record that was not stored.
  MV_TRY(
      execute(db,
              "INSERT INTO workspace_metadata (id, kdf, kdf_salt, verifier_nonce, verifier_ciphertext, "
              "verifier_tag, key_version, created_at, updated_at) VALUES (1, 'Argon2id', ?1, ?2, ?3, ?4, ?5, ?6, ?6)",
              salt, verifier.nonce, verifier.ciphertext, verifier.tag, verifier.key_version, now));
  return key;
}

}  // namespace

Result<SecretBytes> unlock_or_initialize_workspace(Db& db, std::string_view passphrase) {
  MV_TRY_ASSIGN(std::optional<WorkspaceRecord> record, load_workspace_record(db));
  if (record) return check_passphrase(*record, passphrase);
  return create_workspace_record(db, passphrase);
}

void put_master_key(AppState& state, SecretBytes key) {
  std::lock_guard lock(state.key_lock);
  state.key = std::move(key);
}

}  // namespace mirovan
