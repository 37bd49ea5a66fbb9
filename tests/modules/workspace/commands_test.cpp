/*
 * Checks the commands that unlock, lock and report on a workspace, and the trusted-device item
 * that can unlock it without typing. The first unlock fixes the passphrase by writing one metadata
 * row with a salt and an encrypted verifier. Later unlocks are tested against that row, and
 * success puts a key into the slot of the state. The tests watch that slot closely, since a
 * refused unlock or a failing credential store must leave it as it was. The trusted-device tests
 * work on a real secret service, and the locked-keyring test starts its own binary again in a
 * separate session.
 */
#include "modules/workspace/commands.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "modules/workspace/database.hpp"
#include "modules/workspace/trusted_device.hpp"
#include "modules/workspace/workspace_key.hpp"
#include "platform/secret_store.hpp"
#include "support/keyring.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

// A new database in its own folder, with no passphrase set yet. `dir` comes first because the
// database file lies in it.
struct Workspace {
  testing::TempDir dir;
  std::unique_ptr<AppState> state = std::make_unique<AppState>(open_database(dir.str() + "/mirovan.sqlite3").value());

  // Returns a copy of the key bytes, so a test can compare them after the slot has been emptied or
  // refilled. An empty slot counts as a failure.
  std::string slot() {
    EXPECT_TRUE(state->key.has_value());
    return state->key ? std::string(state->key->view()) : std::string();
  }
  // The name is pasted into the query, so it can also be an expression such as COUNT(*). Numbers
  // need a CAST, because the result is read as text.
  std::string column(const std::string& name) {
    auto stmt = state->db.prepare("SELECT " + name + " FROM workspace_metadata WHERE id = 1").value();
    EXPECT_TRUE(stmt.step().value());
    return stmt.text(0).value();
  }
};

std::string error_text(const Result<WorkspaceStatus>& result) {
  return result.ok() ? "ok" : app_error_to_string(result.error());
}

TEST(WorkspaceCommands, FirstUnlockCreatesTheWorkspaceRecord) {
  Workspace ws;
  auto before = workspace_status(*ws.state).value();
  EXPECT_FALSE(before.initialized);
  EXPECT_FALSE(before.unlocked);

  auto status = unlock_workspace(*ws.state, "correct horse").value();
  EXPECT_TRUE(status.initialized);
  EXPECT_TRUE(status.unlocked);
  EXPECT_EQ(ws.slot().size(), 32u);

  EXPECT_EQ(ws.column("kdf"), "Argon2id");
  // These are lengths of base64 text, four characters for each started group of three bytes: 16
  // bytes give 24 characters and 12 bytes give 16.
  EXPECT_EQ(ws.column("kdf_salt").size(), 24u);
  EXPECT_EQ(ws.column("verifier_nonce").size(), 16u);
  EXPECT_EQ(ws.column("verifier_ciphertext").size(), 36u);
  EXPECT_EQ(ws.column("verifier_tag").size(), 24u);
  EXPECT_EQ(ws.column("CAST(key_version AS TEXT)"), "1");
  // Nothing has changed the row since its creation, so both times must be equal.
  EXPECT_EQ(ws.column("created_at"), ws.column("updated_at"));
  EXPECT_EQ(ws.column("CAST(COUNT(*) AS TEXT)"), "1");
}

TEST(WorkspaceCommands, AnEmptyPassphraseIsUsedAsGivenAndNotTrimmed) {
  Workspace ws;
  // The first unlock sets whatever it is given as the passphrase, even an empty one.
  ASSERT_TRUE(unlock_workspace(*ws.state, "").ok());
  ASSERT_TRUE(lock_workspace(*ws.state).ok());
  EXPECT_EQ(error_text(unlock_workspace(*ws.state, " ")), "invalid passphrase");
  EXPECT_TRUE(unlock_workspace(*ws.state, "").ok());

  // A second workspace is needed because the first one is already bound to its empty passphrase.
  Workspace spaced;
  ASSERT_TRUE(unlock_workspace(*spaced.state, " pass ").ok());
  EXPECT_EQ(error_text(unlock_workspace(*spaced.state, "pass")), "invalid passphrase");
}

TEST(WorkspaceCommands, AWrongPassphraseLeavesTheSlotAsItWas) {
  Workspace ws;
  ASSERT_TRUE(unlock_workspace(*ws.state, "right").ok());
  const std::string key = ws.slot();

  // The workspace is still unlocked here: a failed attempt must neither lock it nor put a wrong
  // key into the slot.
  EXPECT_EQ(error_text(unlock_workspace(*ws.state, "wrong")), "invalid passphrase");
  EXPECT_EQ(ws.slot(), key);

  // Unlocking again with the right passphrase gives the same key.
  ASSERT_TRUE(unlock_workspace(*ws.state, "right").ok());
  EXPECT_EQ(ws.slot(), key);

  ASSERT_TRUE(lock_workspace(*ws.state).ok());
  EXPECT_EQ(error_text(unlock_workspace(*ws.state, "wrong")), "invalid passphrase");
  // The same attempt from the locked state: the slot was empty and stays empty.
  EXPECT_FALSE(ws.state->key.has_value());
}

TEST(WorkspaceCommands, AlteredVerifierColumnsRefuseEveryPassphrase) {
  struct Case {
    const char* column;
    const char* value;
    const char* expected;
  };
  // Covers well-formed text with other bytes, text that is not base64, and wrong lengths. A
  // damaged verifier gives the same answer as a wrong passphrase, while a salt that cannot be
  // decoded reports its own error, since no key can be derived without it.
  const Case cases[] = {
      {"verifier_nonce", "AAAAAAAAAAAAAAAA", "invalid passphrase"},
      {"verifier_nonce", "not base64!", "invalid passphrase"},
      {"verifier_ciphertext", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "invalid passphrase"},
      {"verifier_ciphertext", "", "invalid passphrase"},
      {"verifier_tag", "AAAAAAAAAAAAAAAAAAAAAA==", "invalid passphrase"},
      {"verifier_tag", "AAAA", "invalid passphrase"},
      {"kdf_salt", "not base64!", "invalid base64 data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.value);
    // A new workspace for each case, so that one alteration does not affect the next.
    Workspace ws;
    ASSERT_TRUE(unlock_workspace(*ws.state, "right").ok());
    ASSERT_TRUE(lock_workspace(*ws.state).ok());
    // No WHERE is needed, as the table holds a single row. The column name has to be pasted in,
    // while the value is bound as a parameter.
    ASSERT_TRUE(
        execute(ws.state->db, "UPDATE workspace_metadata SET " + std::string(c.column) + " = ?1", c.value).ok());
    EXPECT_EQ(error_text(unlock_workspace(*ws.state, "right")), c.expected);
    EXPECT_FALSE(ws.state->key.has_value());
  }
}

TEST(WorkspaceCommands, LockEmptiesTheSlotAndKeyNeedingCallsThenFail) {
  Workspace ws;
  ASSERT_TRUE(unlock_workspace(*ws.state, "right").ok());
  ASSERT_TRUE(require_unlocked_key(*ws.state).ok());

  auto locked = lock_workspace(*ws.state).value();
  // Locking removes only the key from memory. The metadata row stays, so the workspace still
  // counts as initialized.
  EXPECT_TRUE(locked.initialized);
  EXPECT_FALSE(locked.unlocked);
  EXPECT_FALSE(ws.state->key.has_value());
  auto key = require_unlocked_key(*ws.state);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(app_error_to_string(key.error()), "workspace is locked");
  EXPECT_FALSE(workspace_status(*ws.state).value().unlocked);

  // Locking a locked workspace is no failure.
  auto again = lock_workspace(*ws.state).value();
  EXPECT_FALSE(again.unlocked);
  EXPECT_TRUE(again.initialized);
}

TEST(WorkspaceCommands, TheKeyCopyIsIndependentOfTheSlot) {
  Workspace ws;
  ASSERT_TRUE(unlock_workspace(*ws.state, "right").ok());
  SecretBytes copy = require_unlocked_key(*ws.state).value();
  // Kept as a separate string, because comparing the copy with a view of itself would prove
  // nothing.
  const std::string before(copy.view());
  ASSERT_TRUE(lock_workspace(*ws.state).ok());
  EXPECT_EQ(copy.view(), before);
  EXPECT_EQ(copy.size(), 32u);
}

TEST(WorkspaceCommands, StatusJsonIsCompactInMemberOrder) {
  EXPECT_EQ(workspace_status_json({true, false, true}),
            R"({"initialized":true,"unlocked":false,"trusted_device":true})");
  // A status left at its defaults reports false for all three members.
  EXPECT_EQ(workspace_status_json({}), R"({"initialized":false,"unlocked":false,"trusted_device":false})");
}

// The trusted-device item is one item for the whole machine, so these tests run one at a time.
TEST(TrustedDevice, StoreUnlockAndForgetAgainstTheRealSecretService) {
  // The test overwrites and deletes the stored item, so it must not run against a user's own
  // keyring.
  MIROVAN_REQUIRE_THROWAWAY_KEYRING();
  Workspace ws;
  // Removes an item that an earlier test may have left. It succeeds whether or not there was one.
  ASSERT_TRUE(forget_trusted_device(*ws.state).ok());
  EXPECT_FALSE(workspace_status(*ws.state).value().trusted_device);
  // Without a stored item the answer is the same as for a locked workspace, not an error of the
  // credential store.
  EXPECT_EQ(error_text(unlock_with_trusted_device(*ws.state)), "workspace is locked");
  EXPECT_FALSE(ws.state->key.has_value());

  // An item left from an earlier database creates the workspace under the stored passphrase.
  ASSERT_TRUE(store_trusted_passphrase("stored pässphrase").ok());
  EXPECT_TRUE(workspace_status(*ws.state).value().trusted_device);
  auto unlocked = unlock_with_trusted_device(*ws.state).value();
  EXPECT_TRUE(unlocked.initialized && unlocked.unlocked && unlocked.trusted_device);
  const std::string key = ws.slot();
  ASSERT_TRUE(lock_workspace(*ws.state).ok());
  EXPECT_TRUE(lock_workspace(*ws.state).value().trusted_device);  // locking keeps the item
  ASSERT_TRUE(unlock_workspace(*ws.state, "stored pässphrase").value().trusted_device);
  // The passphrase typed by hand gives the same key as the stored one, so both ways open the same
  // data.
  EXPECT_EQ(ws.slot(), key);
  ASSERT_TRUE(lock_workspace(*ws.state).ok());

  // A stored passphrase that no longer matches is refused and the item stays.
  ASSERT_TRUE(store_trusted_passphrase("changed").ok());
  EXPECT_EQ(error_text(unlock_with_trusted_device(*ws.state)), "invalid passphrase");
  EXPECT_FALSE(ws.state->key.has_value());
  EXPECT_TRUE(workspace_status(*ws.state).value().trusted_device);

  // Storing again replaces the previous item, so the right passphrase works once more.
  ASSERT_TRUE(store_trusted_passphrase("stored pässphrase").ok());
  ASSERT_TRUE(unlock_with_trusted_device(*ws.state).ok());
  auto forgotten = forget_trusted_device(*ws.state).value();
  EXPECT_TRUE(forgotten.initialized);
  EXPECT_TRUE(forgotten.unlocked);  // forgetting leaves the slot alone
  EXPECT_FALSE(forgotten.trusted_device);
  // Forgetting twice is no failure: the second call finds nothing and reports the same state.
  EXPECT_FALSE(forget_trusted_device(*ws.state).value().trusted_device);
  EXPECT_EQ(error_text(unlock_with_trusted_device(*ws.state)), "workspace is locked");
  EXPECT_EQ(ws.slot(), key);
}

// Locks the default collection, as a screen lock or a user does; it stays locked.
void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  // A failed ASSERT returns from this helper only. The failure is still recorded and shows up in
  // the caller's HasFailure check.
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "");
  // The list only borrows the collection, so freeing the list leaves the collection to be released
  // by its own unref.
  GList* objects = g_list_append(nullptr, collection);
  // The call returns how many objects it locked, and one was passed in.
  EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1) << (error ? error->message : "");
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
}

// A locked keyring must not make forgetting look done while the passphrase stays stored. Locking
// would disturb the other tests that share the suite's keyring, so the test runs itself again in a
// private session bus with its own throw-away keyring (no display, so no unlock prompt can show).
TEST(TrustedDevice, ForgettingFailsAndKeepsTheItemWhileTheKeyringIsLocked) {
  MIROVAN_REQUIRE_THROWAWAY_KEYRING();
  // The variable is set only for the second run, so this branch does the real check and the code
  // below it starts that run.
  if (std::getenv("MIROVAN_PRIVATE_KEYRING") != nullptr) {
    Workspace ws;
    ASSERT_TRUE(store_trusted_passphrase("kept").ok());
    lock_default_collection();
    const std::string text = error_text(forget_trusted_device(*ws.state));
    // rfind with position 0 matches at the start only, so this checks the prefix and leaves the
    // cause after it open.
    EXPECT_EQ(text.rfind("failed to forget trusted device: ", 0), 0u) << text;
    // Asks for "not missing" rather than "found", since a locked item may not be readable.
    // SecretPrompt::Never keeps the lookup from asking for an unlock.
    EXPECT_NE(find_secret({kTrustedDeviceService, kTrustedDeviceAccount}, SecretPrompt::Never).status,
              SecretStoreStatus::Missing);
    // The outer run looks for this line, because an exit code of 0 would also come from a test
    // that was skipped.
    if (!::testing::Test::HasFailure()) std::fprintf(stderr, "locked keyring checked\n");
    return;
  }
  // The link leads to the running test binary. The script is looked up beside the binary's folder:
  // for /x/bin/tests that is /x/scripts/with-keyring.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path with_keyring = self.parent_path().parent_path() / "scripts" / "with-keyring";
  if (!std::filesystem::exists(with_keyring)) GTEST_SKIP() << "no " << with_keyring;
  // The filter limits the second run to this one test, and the time limit ends a run that hangs.
  const testing::ProcessResult run = testing::run_process(
      {"/usr/bin/dbus-run-session", "--", with_keyring.string(), self.string(),
       "--gtest_filter=TrustedDevice.ForgettingFailsAndKeepsTheItemWhileTheKeyringIsLocked"},
      {{"MIROVAN_PRIVATE_KEYRING", "1"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
      std::chrono::minutes(2));
  EXPECT_TRUE(run.exited && run.exit_code == 0) << run.standard_error;
  EXPECT_NE(run.standard_error.find("locked keyring checked"), std::string::npos) << run.standard_error;
}

TEST(WorkspaceCommandsWithoutBus, TheCredentialStoreIsReportedUnavailable) {
  // The body reports through its return value: the first check that fails returns its description,
  // and an empty text means that they all passed.
  testing::expect_without_session_bus([] {
    Workspace ws;
    if (!unlock_workspace(*ws.state, "right").ok()) return std::string("unlock failed");
    const std::string prefix = "credential store unavailable: ";
    const std::string texts[] = {error_text(unlock_with_trusted_device(*ws.state)),
                                 error_text(forget_trusted_device(*ws.state)),
                                 app_error_to_string(store_trusted_passphrase("x").error())};
    for (const std::string& text : texts) {
      // The prefix alone is not enough: some cause must follow it.
      if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size()) return "unexpected: " + text;
    }
    // The status must still succeed without the store. It reports no trusted device, and the
    // workspace stays unlocked after the failed calls.
    auto status = workspace_status(*ws.state);
    if (!status.ok() || status->trusted_device || !status->unlocked) return std::string("status probe");
    if (!ws.state->key) return std::string("slot emptied");
    return std::string();
  });
}

}  // namespace
}  // namespace mirovan
