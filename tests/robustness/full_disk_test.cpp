// Every kind of write with the project and the data folder on one small filesystem, filled to a
// few KiB before the write: the files are then their old or their new content, the reply says
// which (an error: the old; success, or the text that the file holds the new text: the new), the
// database holds what the reply says, and the next edit is taken once space is back.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "modules/derived/derived_files.hpp"
#include "modules/derived/missing_keys.hpp"
#include "modules/variables/commands.hpp"
#include "modules/variables/fixture.hpp"
#include "shared/hash.hpp"
#include "support/small_filesystem.hpp"

namespace mirovan {
namespace {

using testing::EditFixture;
using testing::outcome;

constexpr const char* kOld = "A=1\nB=2\nC=3\n";

struct Write {
  std::string name;
  std::function<void(EditFixture&)> prepare;
  std::function<std::string(EditFixture&, const std::string& file)> run;
};

std::vector<Write> writes() {
  std::vector<Write> list;
  for (const testing::Edit& edit : testing::edits()) list.push_back({edit.name, edit.prepare, edit.run});
  auto with_example = [](EditFixture& fx) { fx.add_file(".env.example", "A=\nD=\n"); };
  list.push_back({"add a large value", [](EditFixture&) {},
                  [](EditFixture& fx, const std::string& f) {
                    return outcome(add_env_entry(fx.state(), {f, "LARGE", std::string(40'000, 'v')}));
                  }});
  list.push_back(
      {"create from the example", with_example, [](EditFixture& fx, const std::string&) {
         return outcome(create_env_file_from_example(fx.state(), {fx.file_id(".env.example"), ".env.test", "empty"}));
       }});
  list.push_back({"create from another file", [](EditFixture&) {},
                  [](EditFixture& fx, const std::string& f) {
                    return outcome(create_env_file_from_existing(fx.state(), {f, ".env.copy"}));
                  }});
  list.push_back({"export redacted", [](EditFixture&) {},
                  [](EditFixture& fx, const std::string& f) {
                    return outcome(export_redacted_env_file(fx.state(), {f, ".env.redacted", "placeholder"}));
                  }});
  list.push_back({"generate from the example", with_example, [](EditFixture& fx, const std::string& f) {
                    auto generated = generate_from_example(fx.state(), {fx.file_id(".env.example"), f, "x"});
                    return generated.ok() ? std::string("ok") : app_error_to_string(generated.error());
                  }});
  return list;
}

std::string rows(EditFixture& fx, const std::string& sql) {
  auto stmt = fx.db().prepare(sql).value();
  std::string out;
  while (stmt.step().value()) {
    for (int c = 0; c < sqlite3_column_count(stmt.get()); ++c) {
      const unsigned char* text = sqlite3_column_text(stmt.get(), c);
      out += (c > 0 ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    out += "\n";
  }
  return out;
}

// What a write may change, on disk and in the database.
struct State {
  std::string files;
  std::string stored;
  bool operator==(const State&) const = default;
};

void PrintTo(const State& state, std::ostream* out) {
  *out << "files:\n" << state.files << "stored:\n" << state.stored;
}

State state_of(EditFixture& fx) {
  State state;
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(fx.root())) names.insert(entry.path().filename());
  for (const std::string& name : names) state.files += name + ":" + fx.read(name) + "\n";
  state.stored = rows(fx, "SELECT relative_path, file_hash FROM env_files ORDER BY relative_path") +
                 rows(fx,
                      "SELECT f.relative_path, e.key_name, e.line_number FROM env_entries e JOIN env_files f ON "
                      "f.id = e.env_file_id ORDER BY f.relative_path, e.line_number, e.key_name") +
                 rows(fx, "SELECT reason FROM version_snapshots ORDER BY created_at, rowid") +
                 rows(fx, "SELECT message FROM health_findings ORDER BY message");
  return state;
}

std::uintmax_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(FullDisk, EveryWriteLeavesItsFilesOldOrNewAndItsReplySaysWhich) {
  testing::SmallFilesystem small("16m");
  if (small.unavailable) GTEST_SKIP() << *small.unavailable;
  if (!small.inside()) return;

  const std::size_t kFree[] = {0, 4096, 8192, 12288, 16384, 32768, 65536, 131072, 262144, 524288, 1048576};
  for (const Write& write : writes()) {
    SCOPED_TRACE(write.name);
    // Where the write leads with space enough.
    State after;
    {
      EditFixture fx;
      const std::string file = fx.add_file(".env", kOld);
      write.prepare(fx);
      ASSERT_EQ(write.run(fx, file), "ok");
      after = state_of(fx);
    }
    bool refused = false;
    bool taken = false;
    for (const std::size_t free : kFree) {
      SCOPED_TRACE(std::to_string(free) + " bytes free");
      EditFixture fx;
      const std::string file = fx.add_file(".env", kOld);
      write.prepare(fx);
      const State before = state_of(fx);
      const std::uintmax_t inode = inode_of(fx.path(".env"));
      // The write-ahead log gives back its space, so the write's own pages need new space.
      ASSERT_TRUE(fx.db().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
      std::string reply;
      {
        testing::DiskFiller filler(small.path());
        filler.leave_free(free);
        reply = write.run(fx, file);
      }
      const State now = state_of(fx);
      EXPECT_EQ(rows(fx, "PRAGMA integrity_check"), "ok\n");
      if (reply == "ok") {
        EXPECT_EQ(now, after);
        taken = true;
      } else if (reply.find("holds the new text") != std::string::npos) {
        EXPECT_EQ(now.files, after.files) << reply;
      } else {
        EXPECT_EQ(now, before) << reply;
        // The file is the former one itself, put back without being written again.
        EXPECT_EQ(inode_of(fx.path(".env")), inode);
        refused = true;
        // Nothing was left half-done: the next edit passes.
        EXPECT_EQ(outcome(update_env_value(fx.state(), {fx.entry_id(file, "A"), "next"})), "ok");
      }
      if (taken) break;
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(taken);
  }
}

}  // namespace
}  // namespace mirovan
