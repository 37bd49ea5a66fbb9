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

json import_request(const std::string& root) {
  return {
      {"request", {{"target", {{"path", root}, {"kind", "folder"}}}, {"passphrase", "pw"}, {"trust_device", false}}}};
}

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

// K1, K2, K3 in one file. The first driver's delete of K2 waits for the database; meanwhile the
// second deletes K2 and adds a new K2. The first is then refused and changes nothing: the new K2
// stays, in the file and in the rows.
TEST(WriteRace, ADeleteThatWaitedWhileAnotherDriverReplacedItsEntryIsRefusedAndChangesNothing) {
  TempDir home, project, fifos;
  project.write(".env", "K1=1\nK2=2\nK3=3\n");
  HeldDriver first(home, fifos);
  const json imported = first.session().call("create_workspace_and_import", import_request(project.str()));
  const std::string project_id = imported["detail"]["project"]["id"];
  const std::string file_id = imported["detail"]["env_files"][0]["id"];
  const std::string k2 = entry_id(imported["detail"], "K2");
  IpcSession second(home.str());
  second.call("unlock_workspace", {{"passphrase", "pw"}});

  WriteLock lock(home);
  first.arm();
  first.session().send("delete_env_entry", {{"request", {{"entry_id", k2}}}});
  ASSERT_TRUE(first.wait_until_held());
  lock.release();

  const json deleted = second.call("delete_env_entry", {{"request", {{"entry_id", k2}}}});
  ASSERT_TRUE(deleted.is_object());
  const json added = second.call("add_env_entry",
                                 {{"request", {{"env_file_id", file_id}, {"key_name", "K2"}, {"value", "re-added"}}}});
  ASSERT_TRUE(added.is_object());
  const std::string new_k2 = entry_id(added, "K2");
  EXPECT_NE(new_k2, k2);

  first.resume();
  EXPECT_EQ(first.session().reply(), (json{{"ok", false}, {"error", "not found: env entry"}}));

  EXPECT_EQ(project.read(".env"), "K1=1\nK3=3\nK2=re-added\n");
  const json detail = second.call("get_project_detail", {{"projectId", project_id}});
  EXPECT_EQ(detail["env_files"][0]["file_hash"], sha256_hex(project.read(".env")));
  EXPECT_EQ(detail["env_files"][0]["entries"].size(), 3u);
  EXPECT_EQ(entry_id(detail, "K2"), new_k2);
  EXPECT_EQ(second.call("reveal_env_value", {{"entryId", new_k2}}), "re-added");
}

// Both drivers delete the same entry, the first having waited for the database: one delete is
// taken, the other refused.
TEST(WriteRace, OfTwoDeletesOfOneEntryTheSecondIsRefused) {
  TempDir home, project, fifos;
  project.write(".env", "K1=1\nK2=2\nK3=3\n");
  HeldDriver first(home, fifos);
  const json imported = first.session().call("create_workspace_and_import", import_request(project.str()));
  const std::string project_id = imported["detail"]["project"]["id"];
  const std::string k2 = entry_id(imported["detail"], "K2");
  IpcSession second(home.str());
  second.call("unlock_workspace", {{"passphrase", "pw"}});

  WriteLock lock(home);
  first.arm();
  first.session().send("delete_env_entry", {{"request", {{"entry_id", k2}}}});
  ASSERT_TRUE(first.wait_until_held());
  lock.release();
  EXPECT_TRUE(second.call("delete_env_entry", {{"request", {{"entry_id", k2}}}}).is_object());
  first.resume();
  EXPECT_EQ(first.session().reply(), (json{{"ok", false}, {"error", "not found: env entry"}}));

  EXPECT_EQ(project.read(".env"), "K1=1\nK3=3\n");
  const json detail = second.call("get_project_detail", {{"projectId", project_id}});
  EXPECT_EQ(detail["env_files"][0]["file_hash"], sha256_hex(project.read(".env")));
  EXPECT_EQ(detail["env_files"][0]["entries"].size(), 2u);
  EXPECT_EQ(detail["snapshots"].size(), imported["detail"]["snapshots"].size() + 1);
}

}  // namespace
}  // namespace mirovan
