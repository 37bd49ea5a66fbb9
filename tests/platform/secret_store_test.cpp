/*
 * Stores, finds and deletes secrets in a real keyring, and checks the status each call reports. An
 * item is identified by service and account together, so storing under the same pair replaces the
 * secret and does not add a second one. The keyring tests ask for a throwaway keyring before their
 * first call, while the last test runs with no session bus and expects every operation to report
 * the store as unavailable.
 */
#include "platform/secret_store.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shared/ids.hpp"
#include "support/keyring.hpp"

namespace mirovan {
namespace {

// A fresh account per test keeps parallel tests apart in the one keyring.
struct TestItem {
  std::string service = "com.tovik.mirovan-app.tests";
  std::string account = "account-" + new_id();
  SecretStoreKey key() const { return {service, account}; }
};

TEST(SecretStore, StoresFindsReplacesAndDeletesOneItem) {
  MIROVAN_REQUIRE_THROWAWAY_KEYRING();
  TestItem item;

  EXPECT_EQ(find_secret(item.key(), SecretPrompt::Never).status, SecretStoreStatus::Missing);

  // A quote, a space, a non-ASCII letter and a line break must all come back unchanged.
  const std::string passphrase = "pa\"ss wörd\n";
  ASSERT_EQ(store_secret(item.key(), "Mirovan test", passphrase).status, SecretStoreStatus::Ok);
  SecretStoreOutcome found = find_secret(item.key(), SecretPrompt::Never);
  ASSERT_EQ(found.status, SecretStoreStatus::Ok) << found.message;
  EXPECT_EQ(found.secret.view(), passphrase);

  // Storing again replaces the secret of the one item.
  ASSERT_EQ(store_secret(item.key(), "Mirovan test", "second").status, SecretStoreStatus::Ok);
  EXPECT_EQ(find_secret(item.key(), SecretPrompt::Allowed).secret.view(), "second");

  EXPECT_EQ(delete_secret(item.key()).status, SecretStoreStatus::Ok);
  EXPECT_EQ(find_secret(item.key(), SecretPrompt::Never).status, SecretStoreStatus::Missing);
  // Deleting what is already gone is reported as Missing, not as Ok, so callers can tell the two
  // apart.
  EXPECT_EQ(delete_secret(item.key()).status, SecretStoreStatus::Missing);
}

TEST(SecretStore, ItemsAreMatchedByServiceAndAccountTogether) {
  MIROVAN_REQUIRE_THROWAWAY_KEYRING();
  TestItem item;
  TestItem other_account;
  // The item's own account is a prefix of this one, so matching by prefix would show up as a false
  // hit.
  other_account.account = item.account + "-other";
  TestItem other_service;
  other_service.account = item.account;
  other_service.service = item.service + ".other";

  ASSERT_EQ(store_secret(item.key(), "Mirovan test", "mine").status, SecretStoreStatus::Ok);
  EXPECT_EQ(find_secret(other_account.key(), SecretPrompt::Never).status, SecretStoreStatus::Missing);
  EXPECT_EQ(find_secret(other_service.key(), SecretPrompt::Never).status, SecretStoreStatus::Missing);
  EXPECT_EQ(delete_secret(other_service.key()).status, SecretStoreStatus::Missing);
  EXPECT_EQ(find_secret(item.key(), SecretPrompt::Never).secret.view(), "mine");
  EXPECT_EQ(delete_secret(item.key()).status, SecretStoreStatus::Ok);
}

// The lambda reports its result as text: an empty string when every outcome fits, otherwise the
// first one that does not. The status alone is not enough, since a message must come with it.
TEST(SecretStoreWithoutBus, EveryOperationReportsTheStoreUnavailable) {
  testing::expect_without_session_bus([] {
    TestItem item;
    SecretStoreOutcome outcomes[] = {find_secret(item.key(), SecretPrompt::Never),
                                     find_secret(item.key(), SecretPrompt::Allowed),
                                     store_secret(item.key(), "Mirovan test", "x"), delete_secret(item.key())};
    for (const SecretStoreOutcome& outcome : outcomes) {
      if (outcome.status != SecretStoreStatus::Unavailable || outcome.message.empty()) {
        return "status " + std::to_string(static_cast<int>(outcome.status)) + ": " + outcome.message;
      }
    }
    return std::string();
  });
}

}  // namespace
}  // namespace mirovan
