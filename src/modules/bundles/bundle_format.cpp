/*
 * Converts between the in-memory bundle records and the two JSON texts of a bundle file, and does
 * the sealing and opening between them. On the way out the payload is written as JSON, sealed
 * under the passphrase, and the resulting envelope is written as the file text. On the way in the
 * envelope is read, checked and opened, and the payload is then read from the decrypted bytes.
 * Member names are spelled once in a writer and once in a reader, and the two must agree.
 */
#include "modules/bundles/bundle_format.hpp"

#include "shared/base64.hpp"
#include "shared/crypto.hpp"
#include "shared/json_writer.hpp"

namespace mirovan {
namespace {

JsonResult<BundleSnapshotPayload> read_snapshot_node(const JsonNode& node) {
  BundleSnapshotPayload snapshot;
  MV_TRY(JsonRecordReader("BundleSnapshotPayload")
             .text("reason", snapshot.reason)
             .text("created_at", snapshot.created_at)
             .read(node));
  return snapshot;
}

// Entries are read by the counterpart of write_snapshot_entries_json, which the payload writer
// uses, so a change to the form of an entry has to be made on both sides.
JsonResult<BundleEnvFilePayload> read_env_file_node(const JsonNode& node) {
  BundleEnvFilePayload file;
  MV_TRY(JsonRecordReader("BundleEnvFilePayload")
             .text("relative_path", file.relative_path)
             .text("environment_name", file.environment_name)
             .list("entries", file.entries, read_snapshot_entry_payload)
             .read(node));
  return file;
}

JsonResult<BundleProjectPayload> read_project_node(const JsonNode& node) {
  BundleProjectPayload project;
  MV_TRY(JsonRecordReader("BundleProjectPayload")
             .text("name", project.name)
             .text("root_path", project.root_path)
             .list("env_files", project.env_files, read_env_file_node)
             .list("snapshots", project.snapshots, read_snapshot_node)
             .read(node));
  return project;
}

}  // namespace

// Only the values are overwritten; key names, paths and project names are released as they are. A
// payload that was moved from has no projects left to walk.
BundlePayload::~BundlePayload() {
  for (BundleProjectPayload& project : projects) {
    for (BundleEnvFilePayload& file : project.env_files) {
      for (SnapshotEntryPayload& entry : file.entries) wipe_string(entry.value);
    }
  }
}

std::string write_bundle_envelope(const BundleEnvelope& envelope) {
  std::string out;
  JsonWriter(out, JsonLayout::Pretty)
      .begin_object()
      .string_field("format", envelope.format)
      .int_field("bundle_version", envelope.bundle_version)
      .string_field("algorithm", envelope.algorithm)
      .string_field("kdf", envelope.kdf)
      .string_field("kdf_salt", envelope.kdf_salt)
      .string_field("nonce", envelope.nonce)
      .string_field("ciphertext", envelope.ciphertext)
      .string_field("tag", envelope.tag)
      .end_object();
  return out;
}

// The text returned holds every value in the clear, so the caller has to wipe it once it is
// sealed, as export_bundle_core does.
std::string write_bundle_payload(const BundlePayload& payload) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("projects").begin_array();
  for (const BundleProjectPayload& project : payload.projects) {
    w.begin_object().string_field("name", project.name).string_field("root_path", project.root_path);
    w.key("env_files").begin_array();
    for (const BundleEnvFilePayload& file : project.env_files) {
      w.begin_object()
          .string_field("relative_path", file.relative_path)
          .string_field("environment_name", file.environment_name);
      // No member name is written here, so this call has to supply the "entries" name that
      // read_env_file_node looks for.
      write_snapshot_entries_json(w, file.entries);
      w.end_object();
    }
    w.end_array().key("snapshots").begin_array();
    for (const BundleSnapshotPayload& snapshot : project.snapshots) {
      w.begin_object()
          .string_field("reason", snapshot.reason)
          .string_field("created_at", snapshot.created_at)
          .end_object();
    }
    w.end_array().end_object();
  }
  w.end_array().end_object();
  return out;
}

// Reads the fields without judging them: an envelope with a foreign format or version still comes
// back from here and is refused later by check_bundle_envelope.
JsonResult<BundleEnvelope> read_bundle_envelope_node(const JsonNode& node) {
  BundleEnvelope envelope;
  MV_TRY(JsonRecordReader("BundleEnvelope")
             .text("format", envelope.format)
             .i64("bundle_version", envelope.bundle_version)
             .text("algorithm", envelope.algorithm)
             .text("kdf", envelope.kdf)
             .text("kdf_salt", envelope.kdf_salt)
             .text("nonce", envelope.nonce)
             .text("ciphertext", envelope.ciphertext)
             .text("tag", envelope.tag)
             .read(node));
  return envelope;
}

JsonResult<BundlePayload> read_bundle_payload_node(const JsonNode& node) {
  BundlePayload payload;
  MV_TRY(JsonRecordReader("BundlePayload").list("projects", payload.projects, read_project_node).read(node));
  return payload;
}

Result<BundleEnvelope> read_bundle_envelope(std::string_view text) {
  return read_json_text(text, read_bundle_envelope_node);
}

Result<BundlePayload> read_bundle_payload(std::string_view text) {
  return read_json_text(text, read_bundle_payload_node);
}

// Uses the same derivation as the master key, which is why open_bundle_envelope can test the
// inputs beforehand with check_master_key_inputs.
Result<SecretBytes> derive_bundle_key(std::string_view passphrase, std::string_view kdf_salt) {
  return derive_master_key(passphrase, kdf_salt);
}

Result<BundleEnvelope> seal_bundle_payload(std::string_view passphrase, std::string_view payload_json) {
  // The salt has to exist before the key, which is derived from it. It is new for each call, so
  // sealing the same payload twice under one passphrase uses two different keys.
  MV_TRY_ASSIGN(std::string salt, new_salt_b64());
  MV_TRY_ASSIGN(const SecretBytes key, derive_bundle_key(passphrase, salt));
  MV_TRY_ASSIGN(EncryptedRecord sealed, encrypt_record(key.view(), payload_json, kBundleAad));
  // The additional data is not put in the envelope; the opening side supplies the same constant
  // itself. Moving the salt is fine at this point because the key has already been derived.
  return BundleEnvelope{std::string(kBundleFormat),   kBundleVersion,       std::move(sealed.algorithm),
                        std::string(kBundleKdf),      std::move(salt),      std::move(sealed.nonce),
                        std::move(sealed.ciphertext), std::move(sealed.tag)};
}

Status check_bundle_envelope(const BundleEnvelope& envelope) {
  // Both must match exactly: with the right format, a bundle_version of 2 is refused just as 0 is.
  if (envelope.format != kBundleFormat || envelope.bundle_version != kBundleVersion) {
    return AppError::unsupported_bundle();
  }
  return {};
}

Result<SecretBytes> open_bundle_envelope(BundleEnvelope envelope, std::string_view passphrase) {
  MV_TRY(check_bundle_envelope(envelope));
  // Moved, not copied: the ciphertext is most of the file.
  const EncryptedRecord record{std::move(envelope.algorithm), std::move(envelope.nonce), std::move(envelope.ciphertext),
                               std::move(envelope.tag),       std::string(kBundleAad),   kRecordKeyVersion};
  // Every refusal that needs no key comes before the costly derivation, in the order the
  // derivation and the decryption would give it.
  MV_TRY(check_master_key_inputs(passphrase, envelope.kdf_salt));
  MV_TRY(check_record_form(record));
  // The salt was not among the members moved into the record, so it is still whole here.
  MV_TRY_ASSIGN(const SecretBytes key, derive_bundle_key(passphrase, envelope.kdf_salt));
  // A wrong passphrase still derives a key, just a different one, so it shows up here as a failed
  // tag check and not in the derivation above.
  return decrypt_record(key.view(), record);
}

}  // namespace mirovan
