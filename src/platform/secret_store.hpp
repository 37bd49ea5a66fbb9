// The desktop credential store (Secret Service through libsecret): one secret per (service,
// account) pair in the default collection. A missing item is told apart from a failure, and a
// store that cannot be reached at all (no session bus, no service) from one that refused.
#pragma once

#include <string>
#include <string_view>

#include "shared/secret.hpp"

namespace mirovan {

struct SecretStoreKey {
  std::string_view service;
  std::string_view account;
};

enum class SecretStoreStatus {
  Ok,
  Missing,      // no item with these attributes
  Unavailable,  // no session bus or no Secret Service on it
  Failed,       // the service answered with an error
};

struct SecretStoreOutcome {
  SecretStoreStatus status = SecretStoreStatus::Ok;
  std::string message;  // the store's description of a failure
  SecretBytes secret;   // the secret found (find only)
};

// Whether a lookup may ask the user to unlock a locked collection.
enum class SecretPrompt { Allowed, Never };

// Reads the secret of the item; with SecretPrompt::Never a locked item is a failure.
SecretStoreOutcome find_secret(const SecretStoreKey& key, SecretPrompt prompt);
// Stores the secret in the default collection, replacing the secret of an existing item.
SecretStoreOutcome store_secret(const SecretStoreKey& key, std::string_view label, std::string_view secret);
// Deletes every matching item, asking to unlock a locked one; Missing when there was none, Failed
// when one stays locked.
SecretStoreOutcome delete_secret(const SecretStoreKey& key);

}  // namespace mirovan
