// Values written across lines (a PEM key in quotes) through the real commands on a real project
// folder: scanned, stored, revealed, compared and snapshotted whole; updated, deleted and moved
// around with every key before, next to and after them; carried by a bundle to a fresh workspace
// and written back; every file read by the real dotenv readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "modules/bundles/bundle_export.hpp"
#include "modules/bundles/bundle_import.hpp"
#include "modules/comparisons/comparisons.hpp"
#include "modules/derived/derived_files.hpp"
#include "modules/derived/missing_keys.hpp"
#include "modules/projects/commands.hpp"
#include "modules/projects/detail.hpp"
#include "modules/projects/import.hpp"
#include "modules/snapshots/snapshots.hpp"
#include "modules/variables/commands.hpp"
#include "modules/workspace/database.hpp"
#include "support/dotenv_readers.hpp"
#include "support/replies.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using testing::DotenvValues;
using testing::expect_readers_read;

constexpr const char* kPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj=\n"
    "MzEfYyjiWA4R4/M2bS1GB4t7NXp98C3SC6dVMvDuictGeurT8jNbvJZHtCSuYEvu\n"
    "-----END PRIVATE KEY-----";

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(MIROVAN_SOURCE_DIR) + "/tests/fixtures/multiline/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// A workspace of its own (database, key) over a project folder that the test fills.
class Workspace {
 public:
  explicit Workspace(const testing::TempDir& dir, const std::string& name)
      : state(open_database(dir.str() + "/" + name + ".sqlite3").value()) {
    const std::string key_bytes(32, name.front());
    state.key = SecretBytes(reinterpret_cast<const std::uint8_t*>(key_bytes.data()), key_bytes.size());
  }

  testing::ProjectDetail import(const std::string& root) {
    std::lock_guard lock(state.db_lock);
    detail = testing::read_detail(initial_import(state.db, state.key->view(), root).value());
    return detail;
  }
  testing::ProjectDetail reload() {
    std::lock_guard lock(state.db_lock);
    detail = testing::read_detail(load_project_detail_json(state.db, detail.project.id).value());
    return detail;
  }
  const testing::EnvFileDetail& file(const std::string& relative) const {
    for (const testing::EnvFileDetail& file : detail.env_files) {
      if (file.relative_path == relative) return file;
    }
    throw std::runtime_error("no file " + relative);
  }
  const testing::MaskedEnvEntry& entry(const std::string& relative, const std::string& key) const {
    for (const testing::MaskedEnvEntry& entry : file(relative).entries) {
      if (entry.key_name == key) return entry;
    }
    throw std::runtime_error("no entry " + key);
  }
  // Key and line of each entry, in the detail's order.
  std::vector<std::pair<std::string, std::int64_t>> lines(const std::string& relative) const {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const testing::MaskedEnvEntry& entry : file(relative).entries)
      out.emplace_back(entry.key_name, entry.line_number);
    return out;
  }
  // Each entry's revealed value.
  DotenvValues revealed(const std::string& relative) {
    DotenvValues values;
    for (const testing::MaskedEnvEntry& entry : file(relative).entries) {
      values[entry.key_name] = reveal_env_value(state, entry.id).value();
    }
    return values;
  }
  void take(const Result<std::string>& reply) {
    ASSERT_TRUE(reply.ok()) << app_error_to_string(reply.error());
    detail = testing::read_detail(reply.value());
  }

  AppState state;
  testing::ProjectDetail detail;
};

class ValuesAcrossLines : public ::testing::Test {
 protected:
  std::string make_project(const std::string& env_text, const std::string& name = "project") {
    dir.write(name + "/.env", env_text);
    return std::filesystem::canonical(dir.path() / name).string();
  }
  std::string read_env(const std::string& name = "project") const { return dir.read(name + "/.env"); }

  testing::TempDir dir;
};

TEST_F(ValuesAcrossLines, AScanStoresRevealsAndNumbersTheWholeValueAndTheLinesAfterIt) {
  Workspace w(dir, "a");
  w.import(make_project(fixture("excalidraw-shape.env.development")));
  const testing::MaskedEnvEntry& key = w.entry(".env", "VITE_APP_PLUS_EXPORT_PUBLIC_KEY");
  EXPECT_EQ(key.line_number, 10);
  EXPECT_FALSE(key.is_placeholder);
  const std::string revealed = reveal_env_value(w.state, key.id).value();
  EXPECT_TRUE(revealed.starts_with("-----BEGIN PUBLIC KEY-----\nMIIB") &&
              revealed.ends_with("\n-----END PUBLIC KEY-----"))
      << revealed;
  // The lines of the key are no lines of their own, and the keys after them keep their numbers.
  for (const testing::ParseIssueRecord& issue : w.file(".env").parse_issues) {
    EXPECT_TRUE(issue.line_number < 10 || issue.line_number > 18) << issue.line_number << " " << issue.message;
  }
  EXPECT_EQ(w.entry(".env", "VITE_APP_AI_BACKEND").line_number, 20);
  EXPECT_EQ(w.file(".env").entries.size(), 9u);
  const testing::DotenvReadings readings = testing::read_texts_with_dotenv_readers({read_env()});
  EXPECT_EQ(std::optional<std::string>(revealed), readings.node[0].at("VITE_APP_PLUS_EXPORT_PUBLIC_KEY"));
  EXPECT_EQ(std::optional<std::string>(revealed), readings.python[0].at("VITE_APP_PLUS_EXPORT_PUBLIC_KEY"));

  // A value the readers read apart is read line by line, and the file says so.
  dir.write("project/.env.multiline", fixture("node-dotenv.env.multiline"));
  ASSERT_TRUE(rescan_project(w.state, w.detail.project.id).ok());
  w.reload();
  bool told = false;
  for (const testing::ParseIssueRecord& issue : w.file(".env.multiline").parse_issues) {
    told = told || (issue.issue_type == "multiline" && issue.line_number == 40);
  }
  EXPECT_TRUE(told);
  EXPECT_EQ(reveal_env_value(w.state, w.entry(".env.multiline", "MULTI_BACKTICKED").id).value(), "`THIS");
  EXPECT_EQ(reveal_env_value(w.state, w.entry(".env.multiline", "MULTI_SINGLE_QUOTED").id).value(),
            "THIS\nIS\nA\nMULTILINE\nSTRING");
}

// Update, delete and move with a key before the value across lines, next to it and after it, in
// a file of LF and one of CRLF line ends: every text written is read by both readers as the
// edits say, and every stored line number is the one its key now stands on.
TEST_F(ValuesAcrossLines, EditsAroundAValueAcrossLinesKeepItWholeAndNumberTheLinesAfterIt) {
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CRLF" : "LF");
    const std::string name = crlf ? "crlf" : "lf";
    const std::string start = std::string("BEFORE=1\nKEY=\"") + kPem + "\" # pem\nNEXT=2\n\nAFTER=3\n";
    Workspace w(dir, name);
    w.import(make_project(crlf ? with_crlf(start) : start, name));
    const auto read_env = [&] { return this->read_env(name); };
    using Lines = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(w.lines(".env"), (Lines{{"BEFORE", 1}, {"KEY", 2}, {"NEXT", 6}, {"AFTER", 8}}));
    DotenvValues values = {{"BEFORE", "1"}, {"KEY", kPem}, {"NEXT", "2"}, {"AFTER", "3"}};
    std::vector<std::string> texts;
    std::vector<DotenvValues> expected;
    const auto written = [&](const DotenvValues& now) {
      texts.push_back(read_env());
      expected.push_back(now);
      EXPECT_EQ(w.revealed(".env"), now) << read_env();
      EXPECT_EQ(read_env().find("\r\n") != std::string::npos, crlf) << read_env();
      if (crlf) {
        EXPECT_EQ(read_env().find("\r\n"), read_env().find('\n') - 1) << read_env();
      }
    };

    // The keys around it: the value across lines stays as it stands.
    w.take(update_env_value(w.state, {w.entry(".env", "BEFORE").id, "one"}));
    w.take(update_env_value(w.state, {w.entry(".env", "NEXT").id, "two"}));
    w.take(update_env_value(w.state, {w.entry(".env", "AFTER").id, "three"}));
    values = {{"BEFORE", "one"}, {"KEY", kPem}, {"NEXT", "two"}, {"AFTER", "three"}};
    written(values);
    EXPECT_NE(read_env().find(crlf ? "# pem\r\nNEXT=two" : "# pem\nNEXT=two"), std::string::npos) << read_env();

    // Moved: down past NEXT, then to the top, then back between BEFORE and NEXT; NEXT moved up
    // past it.
    const auto move = [&](const std::vector<std::string>& order) {
      ReorderEnvEntriesRequest request{w.file(".env").id, {}};
      for (const std::string& key : order) request.items.push_back({w.entry(".env", key).id, 0});
      w.take(reorder_env_entries(w.state, request));
      std::vector<std::string> now;
      for (const auto& [key, line] : w.lines(".env")) now.push_back(key);
      EXPECT_EQ(now, order) << read_env();
      written(values);
    };
    move({"BEFORE", "NEXT", "KEY", "AFTER"});
    EXPECT_EQ(w.lines(".env"), (Lines{{"BEFORE", 1}, {"NEXT", 2}, {"KEY", 3}, {"AFTER", 8}}));
    move({"KEY", "BEFORE", "NEXT", "AFTER"});
    EXPECT_EQ(w.lines(".env"), (Lines{{"KEY", 1}, {"BEFORE", 5}, {"NEXT", 6}, {"AFTER", 8}}));
    move({"BEFORE", "KEY", "NEXT", "AFTER"});
    move({"BEFORE", "NEXT", "KEY", "AFTER"});

    // The value itself: a line of its own in place of its lines, then lines again, as typed.
    w.take(update_env_value(w.state, {w.entry(".env", "KEY").id, "short"}));
    values["KEY"] = "short";
    written(values);
    EXPECT_EQ(w.lines(".env"), (Lines{{"BEFORE", 1}, {"NEXT", 2}, {"KEY", 3}, {"AFTER", 5}}));
    const std::string typed = "first line\nsecond = line # kept\n\nlast";
    w.take(update_env_value(w.state, {w.entry(".env", "KEY").id, typed}));
    values["KEY"] = typed;
    written(values);
    EXPECT_EQ(w.lines(".env"), (Lines{{"BEFORE", 1}, {"NEXT", 2}, {"KEY", 3}, {"AFTER", 8}}));
    // A key added with lines of its own, after them.
    w.take(add_env_entry(w.state, {w.file(".env").id, "ADDED", "a\nb"}));
    values["ADDED"] = "a\nb";
    written(values);
    EXPECT_EQ(w.entry(".env", "ADDED").line_number, 9);

    // Deleted: all its lines go, and the keys after it move up.
    w.take(delete_env_entry(w.state, {w.entry(".env", "KEY").id}));
    values.erase("KEY");
    written(values);
    EXPECT_EQ(w.lines(".env"), (Lines{{"BEFORE", 1}, {"NEXT", 2}, {"AFTER", 4}, {"ADDED", 5}}));
    // A rescan reads what the edits stored.
    ASSERT_TRUE(rescan_project(w.state, w.detail.project.id).ok());
    w.reload();
    EXPECT_EQ(w.lines(".env"), (Lines{{"BEFORE", 1}, {"NEXT", 2}, {"AFTER", 4}, {"ADDED", 5}}));
    expect_readers_read(texts, expected);
  }
}

// A project with a PEM key carried by a bundle to a fresh workspace, whose folder has no file yet:
// written back, the file reads in both readers as the original did. Its snapshot and a
// comparison see the whole value.
TEST_F(ValuesAcrossLines, ABundleCarriesTheWholeValueToAFreshWorkspaceThatWritesItBack) {
  const std::string original = fixture("excalidraw-shape.env.development");
  const std::string root = make_project(original);
  Workspace first(dir, "first");
  first.import(root);
  ExportBundleRequest out;
  out.project_id = first.detail.project.id;
  out.export_path = dir.str() + "/project.bundle";
  out.passphrase = "bundle pass";
  ASSERT_TRUE(export_encrypted_bundle(first.state, out).ok());

  // The other machine: the same folder, but the file not there yet.
  std::filesystem::remove(root + "/.env");
  Workspace fresh(dir, "fresh");
  ImportBundleRequest in;
  in.bundle_path = out.export_path;
  in.passphrase = "bundle pass";
  in.mode = "merge";
  ASSERT_TRUE(import_encrypted_bundle(fresh.state, in).ok());
  {
    std::lock_guard lock(fresh.state.db_lock);
    auto id = find_project_id_by_root(fresh.state.db, root).value();
    ASSERT_TRUE(id.has_value());
    fresh.detail.project.id = *id;
  }
  fresh.reload();
  const DotenvValues carried = fresh.revealed(".env");
  EXPECT_EQ(carried, first.revealed(".env"));
  EXPECT_NE(carried.at("VITE_APP_PLUS_EXPORT_PUBLIC_KEY")->find('\n'), std::string::npos);

  dir.write("project/.env", "");
  TextList ids;
  for (const testing::MaskedEnvEntry& entry : fresh.file(".env").entries) ids.push_back(entry.id);
  fresh.take(write_env_file(fresh.state, {fresh.file(".env").id, ids}));
  const testing::DotenvReadings readings = testing::read_texts_with_dotenv_readers({original, read_env()});
  ASSERT_EQ(readings.node.size(), 2u);
  ASSERT_EQ(readings.python.size(), 2u);
  EXPECT_EQ(readings.node[1], readings.node[0]) << read_env();
  EXPECT_EQ(readings.python[1], readings.python[0]) << read_env();
  EXPECT_EQ(readings.node[0], readings.python[0]);

  // The fresh workspace's snapshots hold the whole value: the import's and the written file's
  // agree key for key.
  const std::vector<SnapshotSummary> snapshots = fresh.detail.snapshots;
  ASSERT_GE(snapshots.size(), 1u);
  {
    std::lock_guard lock(fresh.state.db_lock);
    const SnapshotPayload payload =
        build_snapshot_payload(fresh.state.db, fresh.state.key->view(), fresh.detail.project.id, std::nullopt).value();
    bool found = false;
    for (const SnapshotFilePayload& file : payload.env_files) {
      for (const SnapshotEntryPayload& entry : file.entries) {
        if (entry.key_name != "VITE_APP_PLUS_EXPORT_PUBLIC_KEY") continue;
        found = true;
        EXPECT_EQ(std::optional<std::string>(entry.value), carried.at(entry.key_name));
        EXPECT_EQ(entry.line_number, 10);
      }
    }
    EXPECT_TRUE(found);
  }
}

// Two files whose keys share their first line but not the rest: a comparison, of the files and
// of their snapshots, tells them apart; the same whole values are the same.
TEST_F(ValuesAcrossLines, AComparisonAndASnapshotComparisonSeeTheWholeValue) {
  const std::string same = std::string("KEY=\"") + kPem + "\"\n";
  std::string other = same;
  other.replace(other.find("MzEf"), 4, "ZZZZ");
  dir.write("project/.env.staging", same);
  dir.write("project/.env.production", other);
  Workspace w(dir, "cmp");
  w.import(make_project(same));
  const auto row_status = [](const ComparisonTable& table) {
    return table.rows.size() == 1 ? table.rows[0].status : std::string("rows: ") + std::to_string(table.rows.size());
  };
  EXPECT_EQ(row_status(compare_env_files(w.state, {w.file(".env").id, w.file(".env.staging").id}).value()), "same");
  EXPECT_EQ(row_status(compare_env_files(w.state, {w.file(".env").id, w.file(".env.production").id}).value()),
            "different");

  // A snapshot before and after the key's last line changed.
  const std::string before_id = w.detail.snapshots.front().id;
  w.take(update_env_value(w.state,
                          {w.entry(".env", "KEY").id, std::string(kPem).substr(0, std::string(kPem).size() - 1)}));
  const std::string after_id = w.detail.snapshots.front().id;
  ASSERT_NE(before_id, after_id);
  const ComparisonTable snapshots = compare_snapshots(w.state, {before_id, after_id}).value();
  for (const ComparisonRow& row : snapshots.rows) {
    if (row.key_name == ".env:KEY") {
      EXPECT_EQ(row.status, "different");
    } else if (row.key_name == ".env.staging:KEY") {
      EXPECT_EQ(row.status, "same");
    }
  }
}

// Derived files: a copy keeps the value's lines byte for byte; a redacted export writes it on one
// line; a file made from it as an example has its key.
TEST_F(ValuesAcrossLines, ADerivedFileCopiesTheValueWholeOrWritesOneLineForIt) {
  const std::string text = std::string("A=1\nKEY='") + kPem + "'\nB=2\n";
  Workspace w(dir, "derived");
  w.import(make_project(text));
  w.take(create_env_file_from_existing(w.state, {w.file(".env").id, ".env.copy"}));
  EXPECT_EQ(dir.read("project/.env.copy"), text);
  w.take(export_redacted_env_file(w.state, {w.file(".env").id, ".env.redacted", "placeholder"}));
  EXPECT_EQ(dir.read("project/.env.redacted"), "A=CHANGE_ME\nKEY=CHANGE_ME\nB=CHANGE_ME\n");
  EXPECT_EQ(w.revealed(".env.copy"), w.revealed(".env"));
  EXPECT_EQ(w.lines(".env.copy"), (std::vector<std::pair<std::string, std::int64_t>>{{"A", 1}, {"KEY", 2}, {"B", 6}}));
}

// Keys missing from a file that ends in a value across lines are added after all its lines, on
// the lines they are read from, and the snapshot taken is of that file.
TEST_F(ValuesAcrossLines, MissingKeysAddedAfterAValueAcrossLinesGetTheLinesTheyStandOn) {
  const std::string text = std::string("A=1\nKEY=\"") + kPem + "\"";  // no final line end
  Workspace w(dir, "missing");
  w.import(make_project(text));
  dir.write("project/.env.example", std::string("A=\nKEY=\"") + kPem + "\"\nB=\nC=\n");
  ASSERT_TRUE(rescan_project(w.state, w.detail.project.id).ok());
  w.reload();
  w.take(add_missing_keys_from_example(w.state, {w.file(".env.example").id, w.file(".env").id, "placeholder"}));
  EXPECT_EQ(read_env(), text + "\nB=CHANGE_ME\nC=CHANGE_ME\n");
  EXPECT_EQ(w.lines(".env"),
            (std::vector<std::pair<std::string, std::int64_t>>{{"A", 1}, {"KEY", 2}, {"B", 6}, {"C", 7}}));
  EXPECT_EQ(w.revealed(".env"), (DotenvValues{{"A", "1"}, {"KEY", kPem}, {"B", "CHANGE_ME"}, {"C", "CHANGE_ME"}}));
  w.reload();
  EXPECT_EQ(w.file(".env").parse_issues.size(), 0u);
  expect_readers_read({read_env()}, {w.revealed(".env")});
  // The one writer's snapshot: of the file written, holding its four keys.
  std::lock_guard lock(w.state.db_lock);
  const std::vector<SnapshotSummary> snapshots = list_snapshots(w.state.db, w.detail.project.id).value();
  const auto added = std::find_if(snapshots.begin(), snapshots.end(), [](const SnapshotSummary& snapshot) {
    return snapshot.reason == "Added missing keys to .env from .env.example";
  });
  ASSERT_NE(added, snapshots.end());
  EXPECT_EQ(added->env_file_id, std::optional<std::string>(w.file(".env").id));
}

}  // namespace
}  // namespace mirovan
