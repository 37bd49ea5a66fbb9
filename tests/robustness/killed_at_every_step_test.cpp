// A command through the real driver, killed (SIGKILL) just before each of its file changes in
// turn, every write and sync and rename of the database and of the project
// (tests/support/process_hooks.c counts them): each kill leaves all of the command or none of it,
// an intact database, and nothing a scan would take for an env file.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ipc_session.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::IpcSession;
using testing::TempDir;

constexpr const char* kPassphrase = "pw";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every regular file below `root`, by relative path.
std::map<std::string, std::string> read_tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) tree[fs::relative(entry.path(), root).string()] = read_text(entry.path());
  }
  return tree;
}

fs::path database_of(const fs::path& home) { return home / ".local/share/com.tovik.mirovan-app/mirovan.sqlite3"; }

// One query's rows, columns joined by "|", rows by "\n".
std::string query(const fs::path& home, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(database_of(home).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
          const unsigned char* text = sqlite3_column_text(stmt, c);
          out += (c > 0 ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        out += "\n";
      }
    } else {
      out = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// What a command may change: the rows of the files, their snapshots and findings, and the files.
struct State {
  std::string entries;
  std::string rest;
  std::map<std::string, std::string> files;
};

std::string entry_rows(const fs::path& home) {
  return query(home,
               "SELECT f.relative_path, f.file_hash, e.key_name, e.line_number, e.is_empty, e.is_placeholder "
               "FROM env_entries e JOIN env_files f ON f.id = e.env_file_id "
               "ORDER BY f.relative_path, e.line_number, e.key_name");
}

State state_of(const fs::path& home, const fs::path& root) {
  return {entry_rows(home),
          query(home, "SELECT reason FROM version_snapshots ORDER BY created_at, rowid") +
              query(home, "SELECT finding_type, message FROM health_findings ORDER BY message"),
          read_tree(root)};
}

bool looks_like_env_file(const std::string& relative) {
  return fs::path(relative).filename().string().find(".env") != std::string::npos;
}

// A folder with a project imported and the driver gone: the state every run starts from.
struct Imported {
  TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path root = tmp.path() / "app";
  json detail;

  Imported() {
    fs::create_directories(home);
    tmp.write("app/.env", "A=1\nB=two\n");
    tmp.write("app/.env.example", "A=\nB=\nC=\nD=\n");
    IpcSession driver(home.string());
    detail = driver.call("create_workspace_and_import", testing::import_folder_args(root.string(), kPassphrase))
                 .at("detail");
  }
  std::string file(const std::string& relative) const {
    for (const json& f : detail["env_files"]) {
      if (f["relative_path"] == relative) return f["id"];
    }
    return "";
  }
  std::string entry(const std::string& relative, const std::string& key) const {
    for (const json& f : detail["env_files"]) {
      for (const json& e : f["entries"]) {
        if (f["relative_path"] == relative && e["key_name"] == key) return e["id"];
      }
    }
    return "";
  }
};

struct Run {
  bool replied = false;
  long steps = 0;  // counted up to the reply (or the kill)
};

// Unlocks, then runs the command with the hooks armed, killed before step `kill_at` (0: never).
Run run_command(const fs::path& home, const fs::path& hooks, const std::string& command, const json& args,
                long kill_at) {
  const std::string arm = (hooks / "armed").string();
  const std::string count = (hooks / "count").string();
  fs::remove(arm);
  fs::remove(count);
  std::vector<std::string> environment = {"LD_PRELOAD=" + std::string(MIROVAN_PROCESS_HOOKS),
                                          "MIROVAN_HOOK_ARM_FILE=" + arm, "MIROVAN_HOOK_COUNT_FILE=" + count};
  if (kill_at > 0) environment.push_back("MIROVAN_HOOK_KILL_AT=" + std::to_string(kill_at));
  IpcSession driver(home.string(), environment);
  driver.call("unlock_workspace", {{"passphrase", kPassphrase}});
  std::ofstream(arm).flush();
  driver.send(command, args);
  const json reply = driver.reply();
  Run run;
  run.replied = reply.is_object();
  if (run.replied) {
    EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
  }
  const std::string counted = read_text(count);
  run.steps = counted.empty() ? 0 : std::stol(counted);
  if (!run.replied) driver.kill();
  return run;
}

void copy_folder(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

struct Command {
  const char* name;
  std::function<json(const Imported&)> args;
  bool writes_a_file = true;
};

void kill_at_every_step(const Command& command) {
  Imported imported;
  const fs::path hooks = imported.tmp.path() / "hooks";
  const fs::path saved_home = imported.tmp.path() / "saved-home";
  const fs::path saved_root = imported.tmp.path() / "saved-app";
  fs::create_directories(hooks);
  copy_folder(imported.home, saved_home);
  copy_folder(imported.root, saved_root);
  const json args = command.args(imported);
  const State before = state_of(imported.home, imported.root);

  const Run whole = run_command(imported.home, hooks, command.name, args, 0);
  ASSERT_TRUE(whole.replied);
  ASSERT_GT(whole.steps, 0);
  const State after = state_of(imported.home, imported.root);
  ASSERT_NE(after.entries + after.rest, before.entries + before.rest);
  ASSERT_EQ(after.files != before.files, command.writes_a_file);

  bool saw_old = false;
  bool saw_new = false;
  // The steps up to the reply, and on past them until a run replies before its kill and is killed
  // later, closing the database: the other threads of a busy machine may make steps of their own
  // before the command's, so the numbers of a run are not quite those of the whole one.
  const long last_step = 2 * whole.steps + 16;
  for (long step = 1; step <= last_step; ++step) {
    SCOPED_TRACE("killed before step " + std::to_string(step) + " of " + std::to_string(whole.steps));
    copy_folder(saved_home, imported.home);
    copy_folder(saved_root, imported.root);
    const Run run = run_command(imported.home, hooks, command.name, args, step);

    EXPECT_EQ(query(imported.home, "PRAGMA integrity_check"), "ok\n");
    State now = state_of(imported.home, imported.root);
    // A write cut short leaves its private leftovers, which no scan takes for env files and the
    // next one removes.
    std::vector<std::string> leftovers;
    for (auto it = now.files.begin(); it != now.files.end();) {
      if (!before.files.count(it->first) && !after.files.count(it->first)) {
        EXPECT_FALSE(looks_like_env_file(it->first)) << it->first;
        leftovers.push_back(it->first);
        it = now.files.erase(it);
      } else {
        ++it;
      }
    }
    // The database holds all of the command or none of it; the files are old or new, and new
    // whenever the database is: a kill between the file's replacement and the commit leaves the
    // new file for the next scan to take.
    const bool stored_new = now.entries == after.entries && now.rest == after.rest;
    const bool stored_old = now.entries == before.entries && now.rest == before.rest;
    EXPECT_TRUE(stored_old || stored_new) << now.entries << now.rest;
    const bool files_new = now.files == after.files;
    EXPECT_TRUE(files_new || now.files == before.files);
    if (stored_new) {
      EXPECT_TRUE(files_new);
    }
    saw_old |= stored_old;
    saw_new |= stored_new;

    if (command.writes_a_file || !leftovers.empty()) {
      IpcSession check(imported.home.string());
      check.call("unlock_workspace", {{"passphrase", kPassphrase}});
      check.call("rescan_project", {{"projectId", imported.detail["project"]["id"]}});
      for (const std::string& relative : leftovers) EXPECT_FALSE(fs::exists(imported.root / relative)) << relative;
      if (command.writes_a_file) {
        EXPECT_EQ(entry_rows(imported.home), files_new ? after.entries : before.entries);
      }
    }
    if (::testing::Test::HasFailure()) return;
    if (step > whole.steps && run.replied) break;
  }
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
}

TEST(KilledAtEveryStep, GeneratingEntriesFromTheExampleStoresAllOfThemAndTheirSnapshotOrNothing) {
  kill_at_every_step({"generate_from_example",
                      [](const Imported& p) {
                        return json{{"request",
                                     {{"example_env_file_id", p.file(".env.example")},
                                      {"target_env_file_id", p.file(".env")},
                                      {"default_value", "changeme"}}}};
                      },
                      false});
}

TEST(KilledAtEveryStep, AnUpdateLeavesTheOldFileAndRowsOrTheNewOnes) {
  kill_at_every_step({"update_env_value", [](const Imported& p) {
                        return json{{"request", {{"entry_id", p.entry(".env", "B")}, {"value", "changed"}}}};
                      }});
}

TEST(KilledAtEveryStep, AddingTheMissingKeysLeavesTheOldFileAndRowsOrTheNewOnes) {
  kill_at_every_step({"add_missing_keys_from_example", [](const Imported& p) {
                        return json{{"request",
                                     {{"example_env_file_id", p.file(".env.example")},
                                      {"target_env_file_id", p.file(".env")},
                                      {"value_mode", "empty"}}}};
                      }});
}

}  // namespace
}  // namespace mirovan
