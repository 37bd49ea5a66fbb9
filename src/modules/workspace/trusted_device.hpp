// The trusted device: the workspace passphrase kept in the desktop credential store, so the
// workspace can be unlocked without typing it.
#pragma once

#include <string_view>

#include "shared/result.hpp"
#include "shared/secret.hpp"

namespace mirovan {

inline constexpr std::string_view kTrustedDeviceService = "com.tovik.mirovan-app";
inline constexpr std::string_view kTrustedDeviceAccount = "workspace-passphrase";

// The stored passphrase. No item: Locked; store unreachable: "credential store unavailable: {}";
// other failures: "trusted device unavailable: {}". May ask the user to unlock the keyring.
Result<SecretBytes> read_trusted_passphrase();
// Whether the stored passphrase can be read right now, without ever prompting; what is read is
// wiped at once and every failure counts as false.
bool probe_trusted_device();
// Stores or replaces the passphrase; failure: "failed to trust this device: {}".
Status store_trusted_passphrase(std::string_view passphrase);
// Deletes the item; a missing item is no failure; failure: "failed to forget trusted device: {}".
Status forget_trusted_passphrase();

}  // namespace mirovan
