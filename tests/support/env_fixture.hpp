// A workspace database in a temporary folder with projects, env files and sealed entries
// written straight into the tables, for tests of what reads them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/crypto.hpp"
#include "support/test_workspace.hpp"

namespace mirovan::testing {

// Lets a test fill the tables with one short call per row, linked by the ids the test picks: a
// project, then its files, then their entries. Entry values are sealed under key, the same key
// that unlock passes on, and text reads a single value back for checking.
struct EnvFixture : TestWorkspace {
  std::string key = std::string(32, '\x5a');
  // The base class is constructed before this member, so state can already be used.
  Db& db = state->db;

  void unlock() { unlock_with(key); }

  void project(const std::string& id, const std::string& name, const std::string& root) {
    ASSERT_TRUE(execute(db, "INSERT INTO projects VALUES (?1, ?2, ?3, 't', 't', NULL)", id, name, root).ok());
  }
  void file(const std::string& id, const std::string& project_id, const std::string& relative_path) {
    ASSERT_TRUE(execute(db, "INSERT INTO env_files VALUES (?1, ?2, ?3, 'development', '', 1, NULL, 't', 't')", id,
                        project_id, relative_path)
                    .ok());
  }
  void entry(const std::string& id, const std::string& project_id, const std::string& file_id,
             const std::string& key_name, const std::string& value, std::int64_t line, bool is_empty = false,
             bool is_placeholder = false) {
    // project_id enters the additional data but not the row; decryption must be given the same
    // three ids and names.
    auto sealed = encrypt_record(key, value, entry_aad(project_id, file_id, key_name)).value();
    ASSERT_TRUE(execute(db, "INSERT INTO env_entries VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 1, ?7, ?8, ?9, NULL, 't')", id,
                        file_id, key_name, sealed.ciphertext, sealed.nonce, sealed.tag, is_empty, is_placeholder, line)
                    .ok());
  }
  // SQL NULL is returned as the word NULL, so a stored text "NULL" looks the same.
  std::string text(const std::string& sql) {
    auto stmt = db.prepare(sql).value();
    EXPECT_TRUE(stmt.step().value());
    auto value = stmt.optional_text(0).value();
    return value.value_or("NULL");
  }
};

}  // namespace mirovan::testing
