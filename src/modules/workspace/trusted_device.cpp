/*
 * Keeps the passphrase as one credential store item and turns the store's outcomes into this
 * program's errors. Reading for use and probing share `read_passphrase` and differ only in whether
 * a prompt is allowed. An unreachable store gives the same message when reading, storing or
 * deleting, while a missing item means Locked to a read and success to a delete.
 */
#include "modules/workspace/trusted_device.hpp"

#include <string>

#include "platform/secret_store.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

constexpr SecretStoreKey kItem{kTrustedDeviceService, kTrustedDeviceAccount};
constexpr std::string_view kItemLabel = "Mirovan workspace passphrase";

AppError unavailable(const SecretStoreOutcome& outcome) {
  return AppError::message("credential store unavailable: " + outcome.message);
}

Result<SecretBytes> read_passphrase(SecretPrompt prompt) {
  SecretStoreOutcome found = find_secret(kItem, prompt);
  switch (found.status) {
    case SecretStoreStatus::Ok: break;
    case SecretStoreStatus::Missing: return AppError::locked();
    case SecretStoreStatus::Unavailable: return unavailable(found);
    case SecretStoreStatus::Failed: return AppError::message("trusted device unavailable: " + found.message);
  }
  // Checked here so that unlocking does not derive a key from bytes that are not text; the probe
  // reports false for them too.
  if (!is_valid_utf8(found.secret.view())) {
    return AppError::message("trusted device unavailable: the stored passphrase is not UTF-8 text");
  }
  // `secret` is a member of a local, so without the move the return would copy it.
  return std::move(found.secret);
}

}  // namespace

Result<SecretBytes> read_trusted_passphrase() { return read_passphrase(SecretPrompt::Allowed); }

bool probe_trusted_device() {
  // The passphrase read goes out of scope (and is wiped) here.
  return read_passphrase(SecretPrompt::Never).ok();
}

Status store_trusted_passphrase(std::string_view passphrase) {
  SecretStoreOutcome stored = store_secret(kItem, kItemLabel, passphrase);
  switch (stored.status) {
    case SecretStoreStatus::Ok: return {};
    case SecretStoreStatus::Unavailable: return unavailable(stored);
    // Missing is a failure here, unlike in the delete below, where an absent item is the wanted
    // result.
    case SecretStoreStatus::Missing:
    case SecretStoreStatus::Failed: break;
  }
  return AppError::message("failed to trust this device: " + stored.message);
}

Status forget_trusted_passphrase() {
  SecretStoreOutcome deleted = delete_secret(kItem);
  switch (deleted.status) {
    case SecretStoreStatus::Ok:
    case SecretStoreStatus::Missing: return {};
    case SecretStoreStatus::Unavailable: return unavailable(deleted);
    case SecretStoreStatus::Failed: break;
  }
  return AppError::message("failed to forget trusted device: " + deleted.message);
}

}  // namespace mirovan
