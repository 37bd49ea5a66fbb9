// Two headless drivers on one data folder, as when the driver runs beside the window: an edit in
// one waits while the other writes, however long a rescan takes, instead of failing.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/ipc_session.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using nlohmann::json;
using testing::IpcSession;
using testing::TempDir;

json import_request(const std::string& root) {
  return {{"request", {{"target", {{"path", root}, {"kind", "folder"}}}, {"passphrase", "pw"}, {"trust_device", false}}}};
}

json update_request(const std::string& entry_id, const std::string& value) {
  return {{"request", {{"entry_id", entry_id}, {"value", value}}}};
}

TEST(SharedDatabase, AnEditWaitsForAWriterInAnotherProcessLongerThanFiveSeconds) {
  TempDir home, project;
  project.write(".env", "A=1\n");
  IpcSession first(home.str());
  const json imported = first.call("create_workspace_and_import", import_request(project.str()));
  const std::string entry_id = imported["detail"]["env_files"][0]["entries"][0]["id"];
  IpcSession second(home.str());
  second.call("unlock_workspace", {{"passphrase", "pw"}});

  // A third process holds the write lock for longer than a rescan of a big project may take.
  const std::string database = home.str() + "/.local/share/com.tovik.mirovan-app/mirovan.sqlite3";
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  second.send("update_env_value", update_request(entry_id, "2"));
  std::this_thread::sleep_for(std::chrono::seconds(7));
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);

  const json reply = second.reply();
  ASSERT_TRUE(reply["ok"]) << reply.dump();
  EXPECT_EQ(project.read(".env"), "A=2\n");
}

TEST(SharedDatabase, RescansInOneDriverAndEditsInAnotherAllSucceed) {
  TempDir home, project;
  std::string env;
  for (int k = 0; k < 1000; ++k) env += "KEY_" + std::to_string(k) + "=value-" + std::to_string(k) + "\n";
  project.write(".env", env);
  for (int k = 0; k < 10; ++k) project.write("app" + std::to_string(k) + "/.env", env);
  IpcSession first(home.str());
  const json imported = first.call("create_workspace_and_import", import_request(project.str()));
  const std::string project_id = imported["detail"]["project"]["id"];
  const std::string entry_id = imported["detail"]["env_files"][0]["entries"][0]["id"];
  IpcSession second(home.str());
  second.call("unlock_workspace", {{"passphrase", "pw"}});

  for (int round = 0; round < 10; ++round) {
    first.send("rescan_project", {{"projectId", project_id}});
    second.send("update_env_value", update_request(entry_id, "v" + std::to_string(round)));
    const json rescanned = first.reply();
    const json edited = second.reply();
    ASSERT_TRUE(rescanned["ok"]) << rescanned.dump();
    ASSERT_TRUE(edited["ok"]) << edited.dump();
  }
}

}  // namespace
}  // namespace mirovan
