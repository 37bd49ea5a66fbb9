// Edits through the real driver, killed with SIGKILL in the middle of one: every env file is then
// its old or its new content, the database is intact, no leftover looks like an env file, and a
// rescan puts database and files back in step.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/env_parser.hpp"
#include "support/ipc_session.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::IpcSession;
using testing::TempDir;

constexpr const char* kPassphrase = "crash test passphrase";

// Every regular file below `root`, by relative path.
using Tree = std::map<std::string, std::string>;

Tree read_tree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders are skipped, so a tree compares file contents and says nothing of empty folders.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    tree[fs::relative(entry.path(), root).string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return tree;
}

// Looks at the last part of the path alone: "config/.env.local" and ".env.example" match,
// ".gitignore" does not.
bool looks_like_env_file(const std::string& relative) {
  return fs::path(relative).filename().string().find(".env") != std::string::npos;
}

// No value means the file is absent, which differs from a file that is present but empty.
std::optional<std::string> file_in(const Tree& tree, const std::string& relative) {
  auto it = tree.find(relative);
  if (it == tree.end()) return std::nullopt;
  return it->second;
}

// Returns "ok" for a sound database; otherwise the problems SQLite lists, run together, or the
// error that kept the check from running.
std::string integrity_check(const fs::path& home) {
  std::string db_path;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.path().filename() == "mirovan.sqlite3") db_path = entry.path().string();
  }
  if (db_path.empty()) return "no database";
  sqlite3* db = nullptr;
  std::string result;
  // Read-write, so that SQLite can first recover from a journal the kill left behind. Without the
  // create flag, a missing file is an error and not a new, empty database that would pass.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) result += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  // Also covers a failed open: SQLite normally hands back a handle even then, which carries the
  // message and still has to be closed.
  if (result.empty()) result = sqlite3_errmsg(db);
  sqlite3_close(db);
  return result;
}

// The live project as the detail reply shows it.
struct FileView {
  std::string id;
  std::string relative_path;
  std::vector<std::string> entry_ids;
};

std::vector<FileView> files_of(const json& detail) {
  std::vector<FileView> files;
  for (const json& f : detail["env_files"]) {
    // The detail also lists files that are gone from disk; an edit must not aim at those.
    if (!f["exists_on_disk"].get<bool>()) continue;
    FileView view{f["id"], f["relative_path"], {}};
    for (const json& e : f["entries"]) view.entry_ids.push_back(e["id"]);
    files.push_back(view);
  }
  return files;
}

// The result points into `files` and is valid only as long as that vector lives and is not
// changed.
const FileView* file_named(const std::vector<FileView>& files, const std::string& relative) {
  for (const FileView& f : files) {
    if (f.relative_path == relative) return &f;
  }
  return nullptr;
}

struct Edit {
  std::string command;
  json args;
};

// Values that every line form reads back; the edits are about crashes, not quoting.
const char* const kValues[] = {"v1",     "p@ss=word", "a #b",     " padded ",
                               "x'y\"z", "",          "changeme", "long-value-0123456789"};

// Draws the edits and the kill delays from one generator. A seed repeats the sequence of draws,
// but not a whole run, because the delays also depend on measured times.
class EditPicker {
 public:
  explicit EditPicker(unsigned seed) : rng_(seed) {}

  // The list must contain the three files named here. The edit returned holds copies of the ids,
  // so the list may be a temporary.
  Edit pick(const std::vector<FileView>& files) {
    const FileView* env = file_named(files, ".env");
    const FileView* local = file_named(files, "config/.env.local");
    const FileView* example = file_named(files, ".env.example");
    const FileView& target = coin() ? *env : *local;
    switch (below(5)) {
      case 0:
        if (!target.entry_ids.empty()) {
          return {"update_env_value", {{"request", {{"entry_id", any(target.entry_ids)}, {"value", any_value()}}}}};
        }
        // A file without entries has nothing to update, so it gets a new one.
        [[fallthrough]];
      case 1:
        // The counter is never reset, so a key name is not used twice even when a kill undid the
        // edit that first added it.
        return {"add_env_entry",
                {{"request",
                  {{"env_file_id", target.id},
                   {"key_name", "ADDED_" + std::to_string(counter_++)},
                   {"value", any_value()}}}}};
      case 2:
        // Deletes from three entries up, so at least two stay; with fewer, the edit becomes a
        // reorder.
        if (target.entry_ids.size() > 2)
          return {"delete_env_entry", {{"request", {{"entry_id", any(target.entry_ids)}}}}};
        [[fallthrough]];
      case 3: {
        // One entry moved, as the page asks: the file's entries in their order but one.
        std::vector<std::string> order = target.entry_ids;
        if (!order.empty()) {
          const auto from = order.begin() + static_cast<std::ptrdiff_t>(below(order.size()));
          std::string moved = *from;
          order.erase(from);
          // After the erase there is one more slot than entries: of three entries two are left,
          // giving slots 0 to 2. The old slot may be drawn again, which sends the order unchanged.
          order.insert(order.begin() + static_cast<std::ptrdiff_t>(below(order.size() + 1)), std::move(moved));
        }
        json items = json::array();
        for (std::size_t k = 0; k < order.size(); ++k) {
          items.push_back({{"entry_id", order[k]}, {"new_line_number", static_cast<int>(k) + 1}});
        }
        return {"reorder_env_entries", {{"request", {{"env_file_id", target.id}, {"items", items}}}}};
      }
      default:
        return {"add_missing_keys_from_example",
                {{"request",
                  {{"example_env_file_id", example->id},
                   {"target_env_file_id", target.id},
                   {"value_mode", coin() ? "placeholder" : "empty"}}}}};
    }
  }

  // Log-uniform from 10 us to 1.5 times a typical edit, so that kills land early in an edit (the
  // file write, the commit) about as often as late.
  std::chrono::microseconds delay(std::chrono::microseconds typical) {
    // A typical edit of 20 ms gives a limit of 30,000 us. The floor of 20 keeps the limit above
    // the lower bound of 10 however fast edits are, as the distribution needs.
    const double limit = std::max(20.0, static_cast<double>(typical.count()) * 1.5);
    // Even in the logarithm: between 10 and 30,000 us, half of the delays fall below about 548 us,
    // the square root of 10 times 30,000.
    const double exponent = std::uniform_real_distribution<double>(std::log(10.0), std::log(limit))(rng_);
    return std::chrono::microseconds(static_cast<long>(std::exp(exponent)));
  }
  // Gives 0 to n - 1. n must be at least 1, as 0 - 1 would wrap around; pick() therefore tests a
  // list before drawing from it.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  bool coin() { return below(2) == 0; }
  const std::string& any(const std::vector<std::string>& ids) { return ids[below(ids.size())]; }
  std::string any_value() { return kValues[below(std::size(kValues))]; }

  std::mt19937 rng_;
  int counter_ = 0;
};

// Moves `from`, which is gone afterwards. The old target is removed first because a rename does
// not replace a folder that has content.
void replace_dir(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::rename(from, to);
}

// The project after a rescan: every file on disk that looks like an env file is a live file of the
// detail, and every live file's entries are the parse of its text, key, line and value.
void expect_in_step(IpcSession& session, const std::string& project_id, const fs::path& root) {
  session.call("rescan_project", {{"projectId", project_id}});
  const json detail = session.call("get_project_detail", {{"projectId", project_id}});
  ASSERT_TRUE(detail.is_object());
  std::vector<std::string> live;
  for (const json& f : detail["env_files"]) {
    if (!f["exists_on_disk"].get<bool>()) continue;
    const std::string relative = f["relative_path"];
    live.push_back(relative);
    std::ifstream in(root / relative, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ParsedEnvFile parsed = parse_env_text(text);
    // Stops here on a mismatch, since the loop below indexes both lists by the same k.
    ASSERT_EQ(f["entries"].size(), parsed.entries.size()) << relative << ":\n" << text;
    for (std::size_t k = 0; k < parsed.entries.size(); ++k) {
      const json& e = f["entries"][k];
      EXPECT_EQ(e["key_name"], parsed.entries[k].key) << relative;
      EXPECT_EQ(e["line_number"], parsed.entries[k].line_number) << relative;
      // The value is asked for by entry id, so this also shows that the id leads to the right
      // stored value.
      EXPECT_EQ(session.call("reveal_env_value", {{"entryId", e["id"]}}), parsed.entries[k].value) << relative;
    }
  }
  std::vector<std::string> on_disk;
  for (const auto& [relative, content] : read_tree(root)) {
    if (looks_like_env_file(relative)) on_disk.push_back(relative);
  }
  // `on_disk` is already sorted, as it comes from a map; `live` follows the order of the reply.
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live, on_disk);
}

TEST(CrashConsistency, KilledEditsLeaveOldOrNewFilesAnIntactDatabaseAndARescanInStep) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path root = tmp.path() / "app";
  const fs::path saved_home = tmp.path() / "saved-home";
  const fs::path saved_root = tmp.path() / "saved-app";
  const fs::path killed_home = tmp.path() / "killed-home";
  const fs::path killed_root = tmp.path() / "killed-app";
  fs::create_directories(home);
  // The files mix a comment, an export, a quoted value, an empty one and, in .env.local, CRLF line
  // ends, so the edits have to cope with several line forms.
  tmp.write("app/.env", "# service\nAPI_KEY=abc123\nDB_URL=postgres://u:p@h/db\nexport TOKEN=\"t #1\"\nEMPTY=\n");
  tmp.write("app/.env.example", "API_KEY=changeme\nDB_URL=\nTOKEN=\nEXTRA_ONE=x\nEXTRA_TWO=\n");
  tmp.write("app/config/.env.local", "DB_URL=sqlite://local\r\nDEBUG=1\r\n");
  tmp.write("app/.gitignore", ".env\n*.local\n");

  std::string project_id;
  {
    IpcSession first(home.string());
    const json imported =
        first.call("create_workspace_and_import", {{"request",
                                                    {{"passphrase", kPassphrase},
                                                     {"trust_device", false},
                                                     {"target", {{"path", root.string()}, {"kind", "folder"}}}}}});
    ASSERT_TRUE(imported.is_object());
    project_id = imported["detail"]["project"]["id"];
  }

  const unsigned seed = std::random_device{}();
  // Puts the seed into each failure message, as it is different in every run.
  SCOPED_TRACE("seed " + std::to_string(seed));
  EditPicker picker(seed);
  // A starting guess, used until the first edit has been timed. Later the latest measurement
  // counts, also across rounds.
  auto typical = std::chrono::microseconds(20'000);
  constexpr int kRounds = 16;
  // Each round goes on from the state the previous kill and rescan left, so the effects of several
  // crashes can add up.
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Edit victim;
    Tree before;
    {
      IpcSession session(home.string());
      session.call("unlock_workspace", {{"passphrase", kPassphrase}});
      json detail = session.call("get_project_detail", {{"projectId", project_id}});
      ASSERT_TRUE(detail.is_object());
      // A few edits that finish, each timed to aim the kill of the last one.
      const std::size_t finished = picker.below(4);
      for (std::size_t k = 0; k < finished; ++k) {
        const Edit edit = picker.pick(files_of(detail));
        const auto start = std::chrono::steady_clock::now();
        session.send(edit.command, edit.args);
        // Waiting for the reply makes the measured time that of the whole edit.
        const json r = session.reply();
        typical = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(r.is_object()) << edit.command;
        // An edit may be refused; the detail from before then still holds for the next pick.
        if (r.value("ok", false)) detail = r["value"];
      }
      // Read afresh, so the edit to be killed names ids that exist at this moment.
      detail = session.call("get_project_detail", {{"projectId", project_id}});
      victim = picker.pick(files_of(detail));
      // Taken between replies, with no edit under way, so `before` and both copies show the same
      // state. The saved folders do not exist at this point, as the previous round moved them
      // away.
      before = read_tree(root);
      fs::copy(home, saved_home, fs::copy_options::recursive);
      fs::copy(root, saved_root, fs::copy_options::recursive);
      session.send(victim.command, victim.args);
      // The delay can exceed the edit's length. The kill then comes after the end, and the new
      // content is the right one.
      std::this_thread::sleep_for(picker.delay(typical));
      session.kill();
    }
    SCOPED_TRACE("killed in " + victim.command + " " + victim.args.dump());

    // The new content: the same edit, run to its end on the saved state.
    replace_dir(home, killed_home);
    replace_dir(root, killed_root);
    replace_dir(saved_home, home);
    replace_dir(saved_root, root);
    {
      IpcSession replay(home.string());
      replay.call("unlock_workspace", {{"passphrase", kPassphrase}});
      replay.send(victim.command, victim.args);
      // The reply marks the end of the edit, so the files are complete when they are read. Its
      // content does not matter: a refused edit simply leaves `after` equal to `before`.
      replay.reply();
    }
    const Tree after = read_tree(root);
    replace_dir(killed_home, home);
    replace_dir(killed_root, root);

    // Read before a new session opens the project, so this is what the kill itself left and not
    // what a later start tidied up.
    const Tree now = read_tree(root);
    // Names from all three trees, so a file that vanished is checked as well. Repeats only check
    // the same file again.
    std::vector<std::string> names;
    for (const Tree* t : std::vector<const Tree*>{&before, &after, &now}) {
      for (const auto& [relative, content] : *t) names.push_back(relative);
    }
    for (const std::string& relative : names) {
      if (!looks_like_env_file(relative)) continue;
      // Each file is judged alone, so one may be old while another is new. A missing file passes
      // only if it is also missing before or after the edit.
      const auto current = file_in(now, relative);
      EXPECT_TRUE(current == file_in(before, relative) || current == file_in(after, relative))
          << relative << " is neither old nor new:\n"
          << current.value_or("(missing)");
    }
    // A write cut short may leave its temporary file behind; a scan must never take it for an env file.
    for (const auto& [relative, content] : now) {
      if (!before.count(relative) && !after.count(relative)) {
        EXPECT_FALSE(looks_like_env_file(relative)) << relative << " was left behind";
      }
    }
    // Done before the next session starts, so the application cannot have repaired anything first.
    EXPECT_EQ(integrity_check(home), "ok");

    IpcSession check(home.string());
    check.call("unlock_workspace", {{"passphrase", kPassphrase}});
    expect_in_step(check, project_id, root);
    // A failed ASSERT inside expect_in_step leaves only that function. Stopping here keeps later
    // rounds from building on a broken state.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace mirovan
