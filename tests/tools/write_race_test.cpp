// Two drivers on one data folder: an edit waiting for the database while the other changes the
// rows it names decides on the rows as they are once it holds the database, never on rows it
// read before. A third connection holds the database while the first edit waits; the first
// driver is held in that wait (tests/support/process_hooks.c) until the second is done.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shared/hash.hpp"
#include "support/ipc_session.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using nlohmann::json;
using testing::IpcSession;
using testing::TempDir;

std::string entry_id(const json& detail, const std::string& key) {
  for (const json& entry : detail["env_files"][0]["entries"]) {
    if (entry["key_name"] == key) return entry["id"];
  }
  ADD_FAILURE() << "no entry " << key;
  return "";
}

// A driver that stops in its first wait for the database until resume() is called.
class HeldDriver {
 public:
  HeldDriver(const TempDir& home, const TempDir& fifos)
      : fifos_(fifos.str()),
        arm_(fifos.str() + "/armed"),
        session_(home.str(), {"LD_PRELOAD=" + std::string(MIROVAN_PROCESS_HOOKS), "MIROVAN_HOOK_ARM_FILE=" + arm_,
                              "MIROVAN_HOOK_PAUSE_DIR=" + fifos_}) {
    EXPECT_EQ(::mkfifo((fifos_ + "/paused").c_str(), 0600), 0);
    EXPECT_EQ(::mkfifo((fifos_ + "/resume").c_str(), 0600), 0);
  }
  IpcSession& session() { return session_; }

  // From now on its first wait holds it.
  void arm() { std::ofstream(arm_).flush(); }
  // Returns once the driver waits for the database.
  bool wait_until_held() {
    const int fd = ::open((fifos_ + "/paused").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // A safety net against a driver that never waits, not a time the behaviour depends on.
    pollfd p{fd, POLLIN, 0};
    const bool held = ::poll(&p, 1, 120'000) == 1 && (p.revents & POLLIN) != 0;
    ::close(fd);
    return held;
  }
  void resume() {
    const int fd = ::open((fifos_ + "/resume").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "r", 1), 1);
    ::close(fd);
  }

 private:
  std::string fifos_;
  std::string arm_;
  IpcSession session_;
};

class WriteLock {
 public:
  explicit WriteLock(const TempDir& home) {
    const std::string database = home.str() + "/.local/share/com.tovik.mirovan-app/mirovan.sqlite3";
    EXPECT_EQ(sqlite3_open(database.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void release() {
    if (db_ == nullptr) return;
    EXPECT_EQ(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db_);
    db_ = nullptr;
  }
  ~WriteLock() { release(); }

 private:
  sqlite3* db_ = nullptr;
};

// K1, K2, K3 in one file, imported by the first of two drivers. The first driver's delete of K2
// waits for the database, which a third connection holds, and is held there; then the database
// is free for the second driver.
class WriteRace : public ::testing::Test {
 protected:
  void SetUp() override {
    project_.write(".env", "K1=1\nK2=2\nK3=3\n");
    imported_ = first_.session().call("create_workspace_and_import", testing::import_folder_args(project_.str(), "pw"));
    ASSERT_TRUE(imported_.is_object());
    k2_ = entry_id(imported_["detail"], "K2");
    second_.emplace(home_.str());
    second_->call("unlock_workspace", {{"passphrase", "pw"}});

    WriteLock lock(home_);
    first_.arm();
    first_.session().send("delete_env_entry", {{"request", {{"entry_id", k2_}}}});
    ASSERT_TRUE(first_.wait_until_held());
  }

  // Lets the first driver's delete go on; its reply.
  json first_reply() {
    first_.resume();
    return first_.session().reply();
  }
  json detail() { return second_->call("get_project_detail", {{"projectId", imported_["detail"]["project"]["id"]}}); }

  TempDir home_, project_, fifos_;
  HeldDriver first_{home_, fifos_};
  std::optional<IpcSession> second_;  // started once the first has made the workspace
  json imported_;
  std::string k2_;
};

// Meanwhile the second deletes K2 and adds a new K2. The first is then refused and changes
// nothing: the new K2 stays, in the file and in the rows.
TEST_F(WriteRace, ADeleteThatWaitedWhileAnotherDriverReplacedItsEntryIsRefusedAndChangesNothing) {
  ASSERT_TRUE(second_->call("delete_env_entry", {{"request", {{"entry_id", k2_}}}}).is_object());
  const json added = second_->call(
      "add_env_entry",
      {{"request",
        {{"env_file_id", imported_["detail"]["env_files"][0]["id"]}, {"key_name", "K2"}, {"value", "re-added"}}}});
  ASSERT_TRUE(added.is_object());
  const std::string new_k2 = entry_id(added, "K2");
  EXPECT_NE(new_k2, k2_);

  EXPECT_EQ(first_reply(), (json{{"ok", false}, {"error", "not found: env entry"}}));

  EXPECT_EQ(project_.read(".env"), "K1=1\nK3=3\nK2=re-added\n");
  const json now = detail();
  EXPECT_EQ(now["env_files"][0]["file_hash"], sha256_hex(project_.read(".env")));
  EXPECT_EQ(now["env_files"][0]["entries"].size(), 3u);
  EXPECT_EQ(entry_id(now, "K2"), new_k2);
  EXPECT_EQ(second_->call("reveal_env_value", {{"entryId", new_k2}}), "re-added");
}

// Meanwhile the second deletes K2 too: its delete is taken, the first refused.
TEST_F(WriteRace, OfTwoDeletesOfOneEntryTheSecondIsRefused) {
  EXPECT_TRUE(second_->call("delete_env_entry", {{"request", {{"entry_id", k2_}}}}).is_object());
  EXPECT_EQ(first_reply(), (json{{"ok", false}, {"error", "not found: env entry"}}));

  EXPECT_EQ(project_.read(".env"), "K1=1\nK3=3\n");
  const json now = detail();
  EXPECT_EQ(now["env_files"][0]["file_hash"], sha256_hex(project_.read(".env")));
  EXPECT_EQ(now["env_files"][0]["entries"].size(), 2u);
  EXPECT_EQ(now["snapshots"].size(), imported_["detail"]["snapshots"].size() + 1);
}

}  // namespace
}  // namespace mirovan
