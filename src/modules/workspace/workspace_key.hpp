// The workspace record: a passphrase becomes the master key, proved right against the sealed
// verifier stored in workspace_metadata, or the record is created when there is none yet.
#pragma once

#include <string_view>

#include "modules/workspace/app_state.hpp"
#include "shared/result.hpp"
#include "shared/secret.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

// Fixed for every workspace ever created: changing them locks every existing workspace out.
inline constexpr std::string_view kVerifierText = "mirovan-workspace-verifier";
inline constexpr std::string_view kVerifierAad = "workspace-verifier";

// The 32-byte master key for `passphrase` (used exactly as given). With a workspace record: a
// passphrase whose key does not open the verifier is InvalidPassphrase, a salt that is not
// Base64 "invalid base64 data". Without one: creates the record under this passphrase. The
// caller holds the `db` lock.
Result<SecretBytes> unlock_or_initialize_workspace(Db& db, std::string_view passphrase);

// Puts the master key in the key slot (taking `key` briefly), wiping any key held there.
void put_master_key(AppState& state, SecretBytes key);

}  // namespace mirovan
