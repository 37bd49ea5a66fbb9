// Two headless drivers on one data folder, as when the driver runs beside the window: an edit in
// one waits while the other writes, however long a rescan takes, instead of failing.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shared/hash.hpp"
#include "support/ipc_session.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using nlohmann::json;
using testing::IpcSession;
using testing::TempDir;

json update_request(const std::string& entry_id, const std::string& value) {
  return {{"request", {{"entry_id", entry_id}, {"value", value}}}};
}

TEST(SharedDatabase, AnEditWaitsForAWriterInAnotherProcessLongerThanFiveSeconds) {
  TempDir home, project;
  project.write(".env", "A=1\n");
  IpcSession first(home.str());
  const json imported = first.call("create_workspace_and_import", testing::import_folder_args(project.str(), "pw"));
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
  const json imported = first.call("create_workspace_and_import", testing::import_folder_args(project.str(), "pw"));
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

// One driver writes the stored value back while another updates it, round after round: the two
// edits must never interleave between a hash check and the hash stored, or the file, the stored
// value and the stored hash drift apart (the next rescan would then throw the update away).
TEST(SharedDatabase, WriteBackInOneDriverAndUpdatesInAnotherNeverLeaveFileAndRowsApart) {
  TempDir home, project;
  project.write(".env", "A=start\nB=keep\n");
  IpcSession first(home.str());
  const json imported = first.call("create_workspace_and_import", testing::import_folder_args(project.str(), "pw"));
  const std::string project_id = imported["detail"]["project"]["id"];
  const json& file = imported["detail"]["env_files"][0];
  const std::string file_id = file["id"];
  const std::string entry_id =
      file["entries"][0]["key_name"] == "A" ? file["entries"][0]["id"] : file["entries"][1]["id"];
  IpcSession second(home.str());
  second.call("unlock_workspace", {{"passphrase", "pw"}});

  for (int round = 0; round < 200; ++round) {
    const std::string value = "v" + std::to_string(round);
    first.send("update_env_value", update_request(entry_id, value));
    second.send("write_env_file", {{"request", {{"env_file_id", file_id}, {"entry_ids", {entry_id}}}}});
    const json updated = first.reply();
    const json written = second.reply();
    ASSERT_TRUE(updated["ok"]) << round << ": " << updated.dump();
    ASSERT_TRUE(written["ok"]) << round << ": " << written.dump();

    const std::string disk = project.read(".env");
    ASSERT_EQ(disk, "A=" + value + "\nB=keep\n") << round;
    const json detail = second.call("get_project_detail", {{"projectId", project_id}});
    ASSERT_EQ(detail["env_files"][0]["file_hash"], sha256_hex(disk)) << round;
    ASSERT_EQ(second.call("reveal_env_value", {{"entryId", entry_id}}), value) << round;
  }
}

}  // namespace
}  // namespace mirovan
