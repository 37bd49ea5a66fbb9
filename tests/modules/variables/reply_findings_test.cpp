// Every write's reply carries the project's findings as the files now are: the same findings a
// scan of the folder right after the write stores, and the same the next request reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <tuple>

#include "modules/derived/derived_files.hpp"
#include "modules/derived/missing_keys.hpp"
#include "modules/projects/commands.hpp"
#include "modules/projects/import.hpp"
#include "modules/variables/commands.hpp"
#include "modules/workspace/database.hpp"
#include "support/replies.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using testing::HealthFinding;
using testing::ProjectDetail;

// A finding as a scan and a reply both name it: the file's path for its id.
using Finding = std::tuple<std::string, std::string, std::string, std::string, std::string>;

// A project of real files in a temporary folder, with its database beside the project folder and
// not in it. The commands run on `state_`, while `detail_` holds the last detail taken and is
// where ids are looked up. Each write's reply must go through take() before the next lookup, or
// the ids and paths are those of an earlier state.
class Project {
 public:
  // The files are written first because `canonical` throws when the folder does not exist. The
  // lock is held until the constructor ends, since initial_import is handed the database itself
  // and not the AppState.
  explicit Project(std::initializer_list<std::pair<std::string, std::string>> files)
      : state_(open_database(dir_.str() + "/mirovan.sqlite3").value()) {
    for (const auto& [path, text] : files) dir_.write("project/" + path, text);
    state_.key = SecretBytes(reinterpret_cast<const std::uint8_t*>(key_.data()), key_.size());
    const std::string root = std::filesystem::canonical(dir_.path() / "project").string();
    std::lock_guard lock(state_.db_lock);
    detail_ = testing::read_detail(initial_import(state_.db, key_, root).value());
  }

  AppState& state() { return state_; }
  const ProjectDetail& detail() const { return detail_; }
  const std::string& id() const { return detail_.project.id; }
  std::string read(const std::string& path) const { return dir_.read("project/" + path); }

  // Looks in the last detail taken, so a file made by a write is found once its reply has been
  // taken. An unknown path is recorded with ADD_FAILURE, because a fatal ASSERT needs a function
  // that returns void, and the empty id lets the caller go on.
  std::string file(const std::string& path) const {
    for (const auto& file : detail_.env_files) {
      if (file.relative_path == path) return file.id;
    }
    ADD_FAILURE() << "no file " << path;
    return "";
  }
  // The first entry with that key in that file. An id is best asked for right before its use, as
  // it comes from the last reply.
  std::string entry(const std::string& path, const std::string& key) const {
    for (const auto& file : detail_.env_files) {
      for (const auto& entry : file.entries) {
        if (file.relative_path == path && entry.key_name == key) return entry.id;
      }
    }
    ADD_FAILURE() << "no entry " << key << " in " << path;
    return "";
  }

  // Puts findings in a form that can be compared: the path in place of the id, and sorted, so that
  // the order they arrive in does not matter. A finding given twice stays twice and would show as
  // a difference. One without a file, or whose file is not in `detail_`, gets an empty path.
  std::vector<Finding> named(const std::vector<HealthFinding>& health) const {
    std::vector<Finding> out;
    for (const HealthFinding& f : health) {
      std::string path;
      for (const auto& file : detail_.env_files) {
        if (f.env_file_id && file.id == *f.env_file_id) path = file.relative_path;
      }
      out.emplace_back(path, f.key_name.value_or(""), f.severity, f.finding_type, f.message);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The findings stored now, as the next request reads them.
  std::vector<Finding> stored() { return named(testing::read_health_findings(run_health_check(state_, id()).value())); }
  // The findings a scan of the folder stores.
  std::vector<Finding> rescanned() {
    // A scan does not refresh `detail_`, so later lookups still use the ids of the last reply
    // taken.
    EXPECT_TRUE(rescan_project(state_, id()).ok());
    return stored();
  }

  // Takes a write's reply as the project's detail; its findings, or the error's text.
  std::vector<Finding> take(const Result<std::string>& reply) {
    // On an error `detail_` stays as it was, and the test fails here with the error's text.
    if (!reply.ok()) {
      ADD_FAILURE() << app_error_to_string(reply.error());
      return {};
    }
    // The detail is replaced before its findings are named, so that a file the write has just
    // created is found by its id.
    detail_ = testing::read_detail(reply.value());
    return named(detail_.health);
  }

 private:
  // Declared before `state_`, whose database path is built from it. Members are destroyed in
  // reverse order, so the state goes before its folder does.
  testing::TempDir dir_;
  std::string key_ = std::string(32, 'k');
  AppState state_;
  ProjectDetail detail_;
};

// The messages of the findings, of one file's or of all.
std::vector<std::string> messages(const std::vector<Finding>& findings, const std::string& path = "") {
  // An empty `path` takes the findings of all files. The messages keep the order of named(), by
  // path and then by key.
  std::vector<std::string> out;
  for (const Finding& f : findings) {
    if (path.empty() || std::get<0>(f) == path) out.push_back(std::get<4>(f));
  }
  return out;
}

// Takes one key through the three states while B gives no finding. Each reply is compared with
// what is stored, and the last one with a fresh scan.
TEST(ReplyFindings, AnEmptyValueThenAPlaceholderThenARealValueEachShowAsTheyNowAre) {
  Project project({{".env", "A=\nB=1\n"}});
  EXPECT_EQ(messages(project.named(project.detail().health)), std::vector<std::string>{"A is empty in .env"});

  const auto placeholder = project.take(update_env_value(project.state(), {project.entry(".env", "A"), "changeme"}));
  EXPECT_EQ(messages(placeholder), std::vector<std::string>{"A looks like a placeholder in .env"});
  EXPECT_EQ(project.stored(), placeholder);

  const auto real = project.take(update_env_value(project.state(), {project.entry(".env", "A"), "s3cret-value"}));
  EXPECT_EQ(messages(real), std::vector<std::string>{});
  EXPECT_EQ(project.stored(), real);

  const auto empty = project.take(update_env_value(project.state(), {project.entry(".env", "A"), ""}));
  EXPECT_EQ(messages(empty), std::vector<std::string>{"A is empty in .env"});
  EXPECT_EQ(project.rescanned(), empty);
}

// One write after another on a project with an example beside its files; after each, the reply's
// findings are the stored ones and those a scan of the folder finds.
TEST(ReplyFindings, EveryWritesReplyHoldsTheFindingsAScanOfTheFolderFinds) {
  // The files differ on purpose: .env defines B twice, lacks D and holds an E that the example
  // lacks; .env.local lacks D as well; and sub/.env has a single key to be deleted.
  Project project({{".env.example", "A=\nB=\nD=\n"},
                   {".env", "A=\nB=1\nB=2\nE=changeme\n"},
                   {".env.local", "A=x\nB=y\n"},
                   {"sub/.env", "Q=\n"}});
  // Each write is a function of the project, so its ids are looked up when it runs. The entry D of
  // .env, for example, has no id until the third write has added it.
  struct Write {
    const char* name;
    std::function<Result<std::string>(Project&)> run;
  };
  // The order matters. D is added and E deleted before the move, which lists the three keys then
  // left in .env. The example gains F and loses D before its missing keys are added, so F is what
  // .env.local lacks by then.
  const std::vector<Write> writes = {
      {"update to a placeholder",
       [](Project& p) {
         return update_env_value(p.state(), {p.entry(".env", "A"), "changeme"});
       }},
      {"update to a real value",
       [](Project& p) {
         return update_env_value(p.state(), {p.entry(".env", "A"), "real"});
       }},
      {"add a missing key",
       [](Project& p) {
         return add_env_entry(p.state(), {p.file(".env"), "D", ""});
       }},
      {"delete an extra key", [](Project& p) { return delete_env_entry(p.state(), {p.entry(".env", "E")}); }},
      {"move a key",
       [](Project& p) {
         return reorder_env_entries(
             p.state(),
             {p.file(".env"), {{p.entry(".env", "D"), 1}, {p.entry(".env", "A"), 2}, {p.entry(".env", "B"), 3}}});
       }},
      {"write back",
       [](Project& p) {
         return write_env_file(p.state(), {p.file(".env"), {}});
       }},
      {"add a key to the example",
       [](Project& p) {
         return add_env_entry(p.state(), {p.file(".env.example"), "F", ""});
       }},
      {"delete a key of the example",
       [](Project& p) { return delete_env_entry(p.state(), {p.entry(".env.example", "D")}); }},
      {"update a key of the example",
       [](Project& p) {
         return update_env_value(p.state(), {p.entry(".env.example", "A"), "changeme"});
       }},
      {"add missing keys from the example",
       [](Project& p) {
         return add_missing_keys_from_example(p.state(), {p.file(".env.example"), p.file(".env.local"), "empty"});
       }},
      {"create a file from the example",
       [](Project& p) {
         return create_env_file_from_example(p.state(), {p.file(".env.example"), ".env.test", "placeholder"});
       }},
      {"create a file from another",
       [](Project& p) {
         return create_env_file_from_existing(p.state(), {p.file(".env"), ".env.copy"});
       }},
      {"delete the only key of a file",
       [](Project& p) { return delete_env_entry(p.state(), {p.entry("sub/.env", "Q")}); }},
  };
  for (const Write& write : writes) {
    SCOPED_TRACE(write.name);
    const std::vector<Finding> replied = project.take(write.run(project));
    // The stored findings must be read before the scan, which stores its own; afterwards they
    // would no longer show what the write left behind.
    EXPECT_EQ(project.stored(), replied);
    EXPECT_EQ(project.rescanned(), replied);
  }
  // A goes to changeme and then real, D is added at the end, E is deleted, and the move puts D
  // first. Both lines of B are still there, one after the other.
  EXPECT_EQ(project.read(".env"), "D=\nA=real\nB=1\nB=2\n");
}

// Generating entries stores rows only; the findings then read from what is stored.
TEST(ReplyFindings, GeneratedEntriesLeaveNoMissingFindingForTheirKeys) {
  Project project({{".env.example", "A=\nB=\nD=\n"}, {".env", "A=1\n"}});
  // Filtered to .env, so that findings on the example's own empty values are left out.
  EXPECT_EQ(messages(project.stored(), ".env"),
            (std::vector<std::string>{"B is missing from .env", "D is missing from .env"}));
  auto generated =
      generate_from_example(project.state(), {project.file(".env.example"), project.file(".env"), "changeme"});
  // Fatal, because the size read next needs a result that holds a value.
  ASSERT_TRUE(generated.ok()) << app_error_to_string(generated.error());
  // B and D; A is already in .env and is not generated. The same two keys then turn from missing
  // to placeholder.
  EXPECT_EQ(generated->size(), 2u);
  EXPECT_EQ(messages(project.stored(), ".env"),
            (std::vector<std::string>{"B looks like a placeholder in .env", "D looks like a placeholder in .env"}));
}

}  // namespace
}  // namespace mirovan
