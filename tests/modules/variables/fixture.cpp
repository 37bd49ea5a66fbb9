/*
 * Sets up a project row with its folder on disk, fills both with env files and entry rows, and
 * reads either side back so that tests can compare them. Disk access goes through the temporary
 * folder and row access through SQL on the workspace database, so a test can change one side and
 * leave the other stale. Values are sealed under one fixed key, with the project, file and key
 * name as associated data. The list of edits at the end runs the real commands against such a
 * project and reduces each result to a text.
 */
#include "modules/variables/fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "modules/derived/missing_keys.hpp"
#include "modules/variables/commands.hpp"
#include "modules/workspace/database.hpp"
#include "shared/crypto.hpp"
#include "shared/entry_value.hpp"
#include "shared/env_parser.hpp"
#include "shared/hash.hpp"
#include "shared/ids.hpp"

namespace mirovan::testing {

// The project id must be set before the insert, and later calls bind it and seal values with it.
// The row's root path is the folder just created.
EditFixture::EditFixture() {
  unlock_with(key());
  std::filesystem::create_directories(root());
  project_id_ = new_id();
  EXPECT_TRUE(
      execute(db(), "INSERT INTO projects VALUES (?1, 'project', ?2, 't', 't', 't')", project_id_, root()).ok());
}

// The hash is taken from the given content, so the file counts as unchanged until a test writes to
// it again.
std::string EditFixture::add_file(const std::string& relative, const std::string& content) {
  write(relative, content);
  std::string id = new_id();
  EXPECT_TRUE(execute(db(), "INSERT INTO env_files VALUES (?1, ?2, ?3, 'development', ?4, 1, 't', 't', 't')", id,
                      project_id_, relative, sha256_hex(content))
                  .ok());
  for (const ParsedEntry& entry : parse_env_text(content).entries) {
    auto existing = db().prepare("SELECT id FROM env_entries WHERE env_file_id = ?1 AND key_name = ?2").value();
    EXPECT_TRUE(existing.bind(id, entry.key).ok());
    if (existing.step().value()) {
      // Ciphertext, nonce and tag come from one sealing and must be replaced together, or the
      // value no longer decrypts.
      auto sealed = encrypt_record(key(), entry.value, entry_aad(project_id_, id, entry.key)).value();
      EXPECT_TRUE(execute(db(),
                          "UPDATE env_entries SET value_ciphertext = ?1, value_nonce = ?2, value_tag = ?3, "
                          "line_number = ?4 WHERE id = ?5",
                          sealed.ciphertext, sealed.nonce, sealed.tag, entry.line_number, existing.text(0).value())
                      .ok());
    } else {
      add_entry(id, std::string(entry.key), std::string(entry.value), static_cast<std::int64_t>(entry.line_number));
    }
  }
  return id;
}

std::string EditFixture::add_entry(const std::string& env_file_id, const std::string& key_name,
                                   const std::string& value, std::int64_t line_number) {
  std::string id = new_id();
  auto sealed = encrypt_record(key(), value, entry_aad(project_id_, env_file_id, key_name)).value();
  // The values are positional, so a change to the table's columns must be matched here.
  EXPECT_TRUE(execute(db(), "INSERT INTO env_entries VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 1, ?7, 0, ?8, NULL, 't')", id,
                      env_file_id, key_name, sealed.ciphertext, sealed.nonce, sealed.tag, value.empty(), line_number)
                  .ok());
  return id;
}

std::string EditFixture::entry_id(const std::string& env_file_id, const std::string& key_name) {
  auto stmt = db().prepare("SELECT id FROM env_entries WHERE env_file_id = ?1 AND key_name = ?2").value();
  EXPECT_TRUE(stmt.bind(env_file_id, key_name).ok());
  EXPECT_TRUE(stmt.step().value()) << key_name;
  return stmt.text(0).value();
}

std::string EditFixture::read(const std::string& relative) const { return dir.read("project/" + relative); }

// The stored hash stays as it was, so a write after add_file looks like an outside edit unless
// set_stored_hash follows.
void EditFixture::write(const std::string& relative, const std::string& content) const {
  dir.write("project/" + relative, content);
}

std::string EditFixture::stored_hash(const std::string& env_file_id) {
  auto stmt = db().prepare("SELECT file_hash FROM env_files WHERE id = ?1").value();
  EXPECT_TRUE(stmt.bind(env_file_id).ok());
  EXPECT_TRUE(stmt.step().value());
  return stmt.text(0).value();
}

void EditFixture::set_stored_hash(const std::string& env_file_id, const std::string& hash) {
  EXPECT_TRUE(execute(db(), "UPDATE env_files SET file_hash = ?1 WHERE id = ?2", hash, env_file_id).ok());
}

std::int64_t EditFixture::line_number(const std::string& entry_id) {
  auto stmt = db().prepare("SELECT line_number FROM env_entries WHERE id = ?1").value();
  EXPECT_TRUE(stmt.bind(entry_id).ok());
  EXPECT_TRUE(stmt.step().value());
  return stmt.integer(0).value();
}

std::int64_t EditFixture::count(const std::string& sql) {
  auto stmt = db().prepare(sql).value();
  EXPECT_TRUE(stmt.step().value());
  return stmt.integer(0).value();
}

std::string EditFixture::stored_value(const std::string& entry_id) {
  return load_entry_value(db(), key(), entry_id).value();
}

// The rowid settles the order of snapshots with equal times.
std::string EditFixture::snapshot_reasons() {
  auto stmt = db().prepare("SELECT reason FROM version_snapshots ORDER BY created_at, rowid").value();
  std::string out;
  while (stmt.step().value()) out += (out.empty() ? "" : ",") + stmt.text(0).value();
  return out;
}

// Rows sharing a line are ordered by key, which keeps the text predictable, as in "A:3 C:3 B:5".
std::string EditFixture::entry_lines(const std::string& env_file_id) {
  auto stmt = db().prepare(
                      "SELECT key_name, line_number FROM env_entries WHERE env_file_id = ?1 "
                      "ORDER BY line_number, key_name")
                  .value();
  EXPECT_TRUE(stmt.bind(env_file_id).ok());
  std::string out;
  while (stmt.step().value()) {
    out += (out.empty() ? "" : " ") + stmt.text(0).value() + ":" + std::to_string(stmt.integer(1).value());
  }
  return out;
}

std::string EditFixture::file_id(const std::string& relative) {
  auto stmt = db().prepare("SELECT id FROM env_files WHERE project_id = ?1 AND relative_path = ?2").value();
  EXPECT_TRUE(stmt.bind(project_id_, relative).ok());
  return stmt.step().value() ? stmt.text(0).value() : std::string();
}

// Subfolders count too, but their contents do not.
std::size_t EditFixture::files_in_root() const {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(root()), std::filesystem::directory_iterator()));
}

// Tests match expected texts to these edits by position, so the order matters. Entry ids are
// looked up inside each edit because every fixture creates new ones.
const std::vector<Edit>& edits() {
  static const std::vector<Edit> list = {
      {"update B",
       [](EditFixture& fx, const std::string& f) {
         return outcome(update_env_value(fx.state(), {fx.entry_id(f, "B"), "x"}));
       }},
      {"add D",
       [](EditFixture& fx, const std::string& f) {
         return outcome(add_env_entry(fx.state(), {f, "D", "4"}));
       }},
      {"delete B", [](EditFixture& fx,
                      const std::string& f) { return outcome(delete_env_entry(fx.state(), {fx.entry_id(f, "B")})); }},
      {"move C first",
       [](EditFixture& fx, const std::string& f) {
         // The new positions turn the order A, B, C into C, A, B.
         return outcome(reorder_env_entries(
             fx.state(), {f, {{fx.entry_id(f, "C"), 1}, {fx.entry_id(f, "A"), 2}, {fx.entry_id(f, "B"), 3}}}));
       }},
      {"write back",
       [](EditFixture& fx, const std::string& f) {
         return outcome(write_env_file(fx.state(), {f, {}}));
       }},
      {"add missing D",
       [](EditFixture& fx, const std::string& f) {
         // A is already in the file, so only D is added, as "D=". The example is stored only if
         // `prepare` has not done so, which avoids a second row for the same path.
         std::string example = fx.file_id(".env.example");
         if (example.empty()) example = fx.add_file(".env.example", "A=\nD=\n");
         return outcome(add_missing_keys_from_example(fx.state(), {example, f, "empty"}));
       },
       [](EditFixture& fx) { fx.add_file(".env.example", "A=\nD=\n"); }},
  };
  return list;
}

}  // namespace mirovan::testing
