// Refusals through the real headless driver, as the page meets them: a key text that holds a
// pasted value is named only by its key-like start on every road that quotes a key, and a reorder
// list made before a change on disk was rescanned is refused without touching anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/bundles/bundle_test_support.hpp"
#include "modules/workspace/commands.hpp"
#include "modules/workspace/database.hpp"
#include "shared/crypto.hpp"
#include "shared/ids.hpp"
#include "support/ipc_session.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using nlohmann::json;
using testing::IpcSession;
using testing::TempDir;

constexpr const char* kPassphrase = "pw";

json import_request(const std::string& root) {
  return {{"request",
           {{"target", {{"path", root}, {"kind", "folder"}}}, {"passphrase", kPassphrase}, {"trust_device", false}}}};
}

std::string database_of(const TempDir& home) {
  return home.str() + "/.local/share/com.tovik.mirovan-app/mirovan.sqlite3";
}

const json& file_named(const json& detail, const std::string& relative_path) {
  for (const json& file : detail["env_files"]) {
    if (file["relative_path"] == relative_path) return file;
  }
  ADD_FAILURE() << "no " << relative_path << " in " << detail.dump();
  static const json none = json::object();
  return none;
}

// A row as an older build stored it: a key name that the parser would not read back, its value
// sealed under the workspace key like any other. Written while no driver runs.
void plant_entry(const TempDir& home, const std::string& project_id, const std::string& env_file_id,
                 const std::string& key_name) {
  auto opened = open_database(database_of(home));
  ASSERT_TRUE(opened.ok()) << app_error_to_string(opened.error());
  AppState state(std::move(opened).value());
  ASSERT_TRUE(unlock_workspace(state, kPassphrase).ok());
  auto key = require_unlocked_key(state);
  ASSERT_TRUE(key.ok());
  auto sealed = encrypt_record(key->view(), "v", entry_aad(project_id, env_file_id, key_name));
  ASSERT_TRUE(sealed.ok());
  ASSERT_TRUE(execute(state.db,
                      "INSERT INTO env_entries (id, env_file_id, key_name, value_ciphertext, value_nonce, value_tag, "
                      "key_version, is_secret, is_empty, is_placeholder, line_number, updated_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 1, 0, 0, 3, 't')",
                      new_id(), env_file_id, key_name, sealed->ciphertext, sealed->nonce, sealed->tag)
                  .ok());
}

// Every road that quotes a key it was handed or a key stored from one: the request's own key, a
// bundle's, and a stored row's when a file is written from it. Each answers the key's leading key
// characters then "***", and no part of what follows them is anywhere in the reply.
TEST(Refusals, AKeyHoldingAValueIsNamedOnlyByItsKeyLikeStartOnEveryRoadThatQuotesAKey) {
  TempDir home, project, work;
  project.write(".env", "A=1\nB=2\n");
  project.write(".env.example", "A=\nB=\n");
  project.write(".env.local", "A=local\n");
  // A stored row whose key holds a value, as an older build's add could leave one.
  const std::string stored_key = "OLD_URL=postgres://old:rowsecret@db/app";
  const std::string stored_secret = "rowsecret";

  std::string project_id, env_id, example_id, local_id;
  {
    IpcSession session(home.str());
    const json detail = session.call("create_workspace_and_import", import_request(project.str()))["detail"];
    project_id = detail["project"]["id"];
    env_id = file_named(detail, ".env")["id"];
    example_id = file_named(detail, ".env.example")["id"];
    local_id = file_named(detail, ".env.local")["id"];
    session.finish();
  }
  ASSERT_NO_FATAL_FAILURE(plant_entry(home, project_id, example_id, stored_key));

  // A bundle whose entry's key holds a value.
  const std::string bundle = work.str() + "/crafted.bundle";
  const std::string payload = work.str() + "/payload.json";
  work.write("payload.json",
             R"({"projects":[{"name":"P","root_path":"/home/dev/shop","env_files":[{"relative_path":".env",)"
             R"("environment_name":"default","entries":[{"key_name":"GOOD","value":"1","line_number":1},)"
             R"({"key_name":"SENTRY_DSN=https://bundlesecret@sentry.example/1","value":"x","line_number":2}]}],)"
             R"("snapshots":[]}]})");
  ASSERT_EQ(bundle_testing::run_reference({"encrypt", bundle, kPassphrase, payload}).status, 0);

  struct Case {
    const char* road;
    std::string command;
    json args;
    std::string error;
    std::string secret;  // the part of the key that must appear nowhere in the reply
  };
  const auto add = [&](const std::string& key_name) {
    return json{{"request", {{"env_file_id", env_id}, {"key_name", key_name}, {"value", "v"}}}};
  };
  const Case cases[] = {
      {"add, a pasted line", "add_env_entry", add("DB_URL=postgres://user:pw@host/db"), "Invalid env key: DB_URL***",
       "postgres://user:pw@host/db"},
      {"add, a URL with credentials", "add_env_entry", add("KEY=scheme://user:password@host"),
       "Invalid env key: KEY***", "scheme://user:password@host"},
      {"add, a colon form", "add_env_entry", add("API_TOKEN: c2VjcmV0Lg"), "Invalid env key: API_TOKEN***",
       "c2VjcmV0Lg"},
      {"add, a blank before the name", "add_env_entry", add(" PASSWORD=hunter2"), "Invalid env key: ***", "hunter2"},
      {"add, a line break", "add_env_entry", add("TOKEN=abc\nNEXT"), "env values and keys cannot contain line breaks",
       "abc"},
      {"bundle import",
       "import_encrypted_bundle",
       {{"request", {{"bundle_path", bundle}, {"passphrase", kPassphrase}, {"mode", "new"}}}},
       "Invalid env key: SENTRY_DSN***",
       "bundlesecret"},
      {"generate from example",
       "generate_from_example",
       {{"request", {{"example_env_file_id", example_id}, {"target_env_file_id", local_id}}}},
       "Invalid env key: OLD_URL***",
       stored_secret},
      {"add missing keys",
       "add_missing_keys_from_example",
       {{"request",
         {{"example_env_file_id", example_id}, {"target_env_file_id", local_id}, {"value_mode", "placeholder"}}}},
       "Invalid env key: OLD_URL***",
       stored_secret},
      {"create from example",
       "create_env_file_from_example",
       {{"request",
         {{"example_env_file_id", example_id}, {"target_relative_path", ".env.test"}, {"value_mode", "empty"}}}},
       "Invalid env key: OLD_URL***",
       stored_secret},
      {"redacted export",
       "export_redacted_env_file",
       {{"request",
         {{"source_env_file_id", example_id}, {"target_relative_path", ".env.sample"}, {"value_mode", "empty"}}}},
       "Invalid env key: OLD_URL***",
       stored_secret},
  };

  IpcSession session(home.str());
  session.call("unlock_workspace", {{"passphrase", kPassphrase}});
  const json planted = file_named(session.call("get_project_detail", {{"projectId", project_id}}), ".env.example");
  std::string planted_id;
  for (const json& entry : planted["entries"]) {
    if (entry["key_name"] == stored_key) planted_id = entry["id"];
  }
  ASSERT_FALSE(planted_id.empty()) << planted.dump();
  std::vector<Case> roads(std::begin(cases), std::end(cases));
  roads.push_back({"update of the stored row",
                   "update_env_value",
                   {{"request", {{"entry_id", planted_id}, {"value", "w"}}}},
                   "Invalid env key: OLD_URL***",
                   stored_secret});
  roads.push_back({"write back of the stored row",
                   "write_env_file",
                   {{"request", {{"env_file_id", example_id}, {"entry_ids", {planted_id}}}}},
                   "Invalid env key: OLD_URL***",
                   stored_secret});

  for (const Case& c : roads) {
    session.send(c.command, c.args);
    const json reply = session.reply();
    EXPECT_EQ(reply, (json{{"ok", false}, {"error", c.error}})) << c.road;
    EXPECT_EQ(reply.dump().find(c.secret), std::string::npos) << c.road << ": " << reply.dump();
  }
  // Nothing was written: the files are as imported, no new file, no row.
  EXPECT_EQ(project.read(".env"), "A=1\nB=2\n");
  EXPECT_EQ(project.read(".env.example"), "A=\nB=\n");
  EXPECT_EQ(project.read(".env.local"), "A=local\n");
  EXPECT_FALSE(std::filesystem::exists(project.path() / ".env.test"));
  EXPECT_FALSE(std::filesystem::exists(project.path() / ".env.sample"));
  const json detail = session.call("get_project_detail", {{"projectId", project_id}});
  EXPECT_EQ(file_named(detail, ".env")["entries"].size(), 2u);
  EXPECT_EQ(file_named(detail, ".env.local")["entries"].size(), 1u);
  EXPECT_EQ(session.call("list_projects", json::object()).size(), 1u);

  // A key search for such a text answers no part of it; a scan's issue for such a line names
  // only its start.
  const json found = session.call("search_env_keys", {{"query", "KEY=scheme://user:password@host"}});
  EXPECT_EQ(found, json::array());
  project.write(".env", "A=1\nB=2\nSTRIPE_KEY sk_live_scansecret=1\n");
  session.call("rescan_project", {{"projectId", project_id}});
  const json issues =
      file_named(session.call("get_project_detail", {{"projectId", project_id}}), ".env")["parse_issues"];
  ASSERT_EQ(issues.size(), 1u) << issues.dump();
  EXPECT_EQ(issues[0]["message"], "Invalid env key: STRIPE_KEY***");
}

// The page made its list from the entries it showed; another program then moved, added or removed
// a key and the folder watcher's rescan stored that before the list arrived. The list no longer
// names the file's entries with one of them moved, so it is refused and the outside change stays.
TEST(Refusals, AReorderListMadeBeforeARescannedOutsideChangeIsRefusedAndTouchesNothing) {
  struct Case {
    const char* change;
    std::string outside;
  };
  const Case cases[] = {
      {"a key moved", "B=2\nA=1\nC=3\n"},
      {"a key added", "A=1\nB=2\nC=3\nD=4\n"},
      {"a key removed", "A=1\nC=3\n"},
  };
  for (const Case& c : cases) {
    TempDir home, project;
    project.write(".env", "A=1\nB=2\nC=3\n");
    IpcSession session(home.str());
    const json imported = session.call("create_workspace_and_import", import_request(project.str()))["detail"];
    const std::string project_id = imported["project"]["id"];
    const json shown = file_named(imported, ".env");
    // The user's move, made from what the page showed: C to the top.
    json items = json::array();
    for (const int at : {2, 0, 1}) {
      items.push_back({{"entry_id", shown["entries"][at]["id"]}, {"new_line_number", items.size() + 1}});
    }

    project.write(".env", c.outside);
    session.call("rescan_project", {{"projectId", project_id}});
    const json before = session.call("get_project_detail", {{"projectId", project_id}});

    session.send("reorder_env_entries", {{"request", {{"env_file_id", shown["id"]}, {"items", items}}}});
    const json reply = session.reply();
    EXPECT_EQ(reply, (json{{"ok", false},
                           {"error",
                            "reorder items do not match the env file's current entries; please reload "
                            "and try again"}}))
        << c.change;
    EXPECT_EQ(project.read(".env"), c.outside) << c.change;
    EXPECT_EQ(session.call("get_project_detail", {{"projectId", project_id}}), before) << c.change;
  }
}

}  // namespace
}  // namespace mirovan
