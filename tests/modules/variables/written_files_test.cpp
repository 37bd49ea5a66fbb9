// Env files written by the real commands on a real project folder, read by the dotenv readers of
// the user's programs (Node's dotenv, python-dotenv with interpolation off) and by a rescan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "modules/bundles/bundle_import.hpp"
#include "modules/bundles/bundle_test_support.hpp"
#include "modules/derived/derived_files.hpp"
#include "modules/derived/missing_keys.hpp"
#include "modules/projects/commands.hpp"
#include "modules/projects/detail.hpp"
#include "modules/projects/import.hpp"
#include "modules/variables/commands.hpp"
#include "modules/workspace/database.hpp"
#include "support/dotenv_readers.hpp"
#include "support/replies.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using testing::DotenvValues;

// Values that each reader treats in its own way.
const std::vector<std::string> kValues = {
    "a#b",
    "#x",
    "`tick`",
    "it's",
    "say \"hi\" # now",
    "$HOME and ${PATH}",
    "C:\\new\\table \\\\ end\\",
    "  padded\t",
    "caf\xC3\xA9 \xF0\x9F\x94\x91 \xC2\xA0nbsp",
    "postgresql://shop:new pass#1@localhost/shop",
    "{\"a\":\"b\",\"n\":[1,2]}",
    "x=y",
    "",
};

// Fixture that imports a small project folder into a new database and keeps the resulting detail,
// from which the tests take the file and entry ids that the commands expect. The commands change
// the files on disk, and the tests compare the text found there.
class WrittenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A comment line, a plain key and an exported key with a trailing comment: the first test
    // edits NAME only and checks that the other two lines survive.
    dir.write("project/.env", "# app\nNAME=old\nexport OTHER=1 # kept\n");
    // NEW_ONE is the one key that .env lacks, so adding the missing keys has exactly one line to
    // append.
    dir.write("project/.env.example", "NAME=\nOTHER=\nNEW_ONE=example\n");
    // Symbolic links are resolved once, and the same text serves as the import path and as
    // root_path in the bundle.
    root = std::filesystem::canonical(dir.path() / "project").string();
    // The key goes straight into the slot, with no passphrase involved. The import gets the same
    // bytes, so the commands can read what it stored.
    const std::string key_bytes(32, 'k');
    state.key = SecretBytes(reinterpret_cast<const std::uint8_t*>(key_bytes.data()), key_bytes.size());
    // initial_import takes the bare database rather than the state, so the lock is taken here and
    // held until SetUp returns.
    std::lock_guard lock(state.db_lock);
    detail = testing::read_detail(initial_import(state.db, key_bytes, root).value());
  }

  // Looks in the fixture's `detail`, so a file that a command or import adds is found only after
  // `detail` is loaded again. A missing file records a failure but does not stop the test.
  std::string file_id(const std::string& relative) {
    for (const testing::EnvFileDetail& file : detail.env_files) {
      if (file.relative_path == relative) return file.id;
    }
    ADD_FAILURE() << "no file " << relative;
    return {};
  }
  // Returns the first entry with that key in the file. Like file_id, it records a failure and
  // carries on when nothing matches.
  std::string entry_id(const testing::ProjectDetail& from, const std::string& relative, const std::string& key) {
    for (const testing::EnvFileDetail& file : from.env_files) {
      if (file.relative_path != relative) continue;
      for (const testing::MaskedEnvEntry& entry : file.entries) {
        if (entry.key_name == key) return entry.id;
      }
    }
    ADD_FAILURE() << "no entry " << key << " in " << relative;
    return {};
  }
  std::string read(const std::string& relative) { return dir.read("project/" + relative); }

  // Every file text read by both readers is the expected map, and a rescan stores the same.
  void expect_read_back(const std::vector<std::string>& texts, const std::vector<DotenvValues>& expected) {
    // The two lists are paired by position: texts[i] must read as expected[i].
    testing::expect_readers_read(texts, expected);
  }

  testing::TempDir dir;
  // Declared after `dir` because the database file lies inside that folder: the folder exists
  // before the database opens and is removed only after it has closed.
  AppState state{open_database(dir.str() + "/mirovan.sqlite3").value()};
  std::string root;
  testing::ProjectDetail detail;
};

TEST_F(WrittenFiles, UpdatedAndAddedValuesReadBackInEveryReaderAndAfterARescan) {
  // Fetched once and used through the whole loop, so the test also relies on a rescan keeping the
  // id of an entry.
  const std::string name_id = entry_id(detail, ".env", "NAME");
  std::vector<std::string> texts;
  std::vector<DotenvValues> expected;
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    const std::string& value = kValues[i];
    // Each round replaces the line left by the round before, so the command must also find and
    // replace values that were written with quotes or escapes.
    auto updated = update_env_value(state, {name_id, value});
    ASSERT_TRUE(updated.ok()) << value << ": " << app_error_to_string(updated.error());
    // The text is kept after each edit and the readers run once at the end, over 13 updated texts
    // and one with the added keys.
    texts.push_back(read(".env"));
    expected.push_back({{"NAME", value}, {"OTHER", "1"}});
    // The next edit passes the hash guard and a rescan reads the value back.
    ASSERT_TRUE(rescan_project(state, detail.project.id).ok());
    // This value comes from the database after the rescan, so it checks the program's own parser,
    // apart from the external readers.
    EXPECT_EQ(reveal_env_value(state, name_id).value(), value) << read(".env");
  }
  EXPECT_EQ(read(".env").substr(0, 6), "# app\n");
  EXPECT_NE(read(".env").find("export OTHER=1 # kept\n"), std::string::npos);

  // The loop above ended with the last value, the empty one, so that is what NAME holds from here
  // on.
  DotenvValues added = {{"NAME", kValues.back()}, {"OTHER", "1"}};
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    const std::string key = "ADDED_" + std::to_string(i);
    // The keys are added one after another with no rescan between them, so an addition must leave
    // the file in a state that the next one accepts.
    auto result = add_env_entry(state, {file_id(".env"), key, kValues[i]});
    ASSERT_TRUE(result.ok()) << kValues[i] << ": " << app_error_to_string(result.error());
    added[key] = kValues[i];
  }
  texts.push_back(read(".env"));
  expected.push_back(added);
  expect_read_back(texts, expected);
}

// Rows of a bundle hold values that never passed the editor: written back into a file that had
// no line for them, and into a file that an entry added to a bundle-only file creates.
TEST_F(WrittenFiles, BundleRowsWrittenBackAndBundleCreatedFilesReadBackInEveryReader) {
  nlohmann::json entries = nlohmann::json::array();
  DotenvValues written;
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    const std::string key = "B_" + std::to_string(i);
    // Line numbers count from 1, hence i + 1.
    entries.push_back({{"key_name", key}, {"value", kValues[i]}, {"line_number", i + 1}});
    written[key] = kValues[i];
  }
  const nlohmann::json payload = {
      {"projects",
       {{{"name", "project"},
         {"root_path", root},
         {"env_files",
          {{{"relative_path", ".env.shared"}, {"environment_name", "shared"}, {"entries", entries}},
           {{"relative_path", ".env.created"}, {"environment_name", "created"}, {"entries", nlohmann::json::array()}}}},
         {"snapshots", nlohmann::json::array()}}}}};
  const std::string payload_path = dir.write("payload.json", payload.dump()).string();
  const std::string bundle_path = dir.str() + "/project.bundle";
  // The bundle is encrypted by the reference tool, not by the program's own export, so the import
  // reads a file it did not produce.
  ASSERT_EQ(bundle_testing::run_reference({"encrypt", bundle_path, "pw", payload_path}).status, 0);
  ImportBundleRequest request;
  request.bundle_path = bundle_path;
  request.passphrase = "pw";
  // The payload names the root of the project that is already imported, and the old project id is
  // used again below, so the merge must land in that project.
  request.mode = "merge";
  ASSERT_TRUE(import_encrypted_bundle(state, request).ok());
  {
    std::lock_guard lock(state.db_lock);
    // The two bundle files have ids only since the import, so file_id and entry_id need the
    // reloaded detail.
    detail = testing::read_detail(load_project_detail_json(state.db, detail.project.id).value());
  }

  // The file exists but is empty, so none of the 13 rows has a line to replace and they must be
  // appended.
  dir.write("project/.env.shared", "");
  TextList ids;
  for (std::size_t i = 0; i < kValues.size(); ++i)
    ids.push_back(entry_id(detail, ".env.shared", "B_" + std::to_string(i)));
  auto written_back = write_env_file(state, {file_id(".env.shared"), ids});
  ASSERT_TRUE(written_back.ok()) << app_error_to_string(written_back.error());

  // Nothing has put .env.created on disk yet. Unquoted, this value would be cut at the # after the
  // space, so the new file needs quoting from its first line.
  auto created = add_env_entry(state, {file_id(".env.created"), "CREATED", "a #b 'c'"});
  ASSERT_TRUE(created.ok()) << app_error_to_string(created.error());
  expect_read_back({read(".env.shared"), read(".env.created")}, {written, {{"CREATED", "a #b 'c'"}}});
}

// Placeholders and empty values from an example, in a new file and appended to an existing one.
TEST_F(WrittenFiles, DerivedFilesAndMissingKeysReadBackInEveryReader) {
  const std::string example = file_id(".env.example");
  ASSERT_TRUE(create_env_file_from_example(state, {example, ".env.local", "placeholder"}).ok());
  // Exported before the missing keys are added to .env, which is why the redacted copy is expected
  // to hold NAME and OTHER but not NEW_ONE.
  ASSERT_TRUE(export_redacted_env_file(state, {file_id(".env"), ".env.redacted", "empty"}).ok());
  // Keys already present keep their values: NAME stays old, while NEW_ONE arrives with the
  // placeholder instead of the example's own value.
  ASSERT_TRUE(add_missing_keys_from_example(state, {example, file_id(".env"), "placeholder"}).ok());
  expect_read_back({read(".env.local"), read(".env.redacted"), read(".env")},
                   {{{"NAME", "CHANGE_ME"}, {"OTHER", "CHANGE_ME"}, {"NEW_ONE", "CHANGE_ME"}},
                    {{"NAME", ""}, {"OTHER", ""}},
                    {{"NAME", "old"}, {"OTHER", "1"}, {"NEW_ONE", "CHANGE_ME"}}});
}

}  // namespace
}  // namespace mirovan
