/*
 * Sets up an unlocked workspace and a project folder below one temporary folder, then gives tests
 * short calls to write files, import or rescan them, and query what was stored. A project has to
 * be imported before rescan or file_id can find it, because both look it up by the canonical path
 * of its folder. A failed import, rescan or id lookup is thrown as runtime_error, so a broken
 * set-up ends the test at once. The last two methods install triggers that make later writes fail
 * at a chosen point.
 */
#include "modules/derived/fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "modules/projects/commands.hpp"
#include "support/replies.hpp"

namespace mirovan::testing {

// The key is the same in every run: byte i is i * 7 + 1, which gives 1, 8, 15 and so on up to 218,
// with no byte repeated.
DerivedFixture::DerivedFixture() : TestWorkspace("workspace/mirovan.sqlite3") {
  std::string key(32, '\0');
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i * 7 + 1);
  unlock_with(key);
  std::filesystem::create_directories(root());
}

void DerivedFixture::write(const std::string& relative, const std::string& content) const {
  // The prefix is plain text, so "../second/.env" lands in a sibling of the project folder; tests
  // with two projects rely on this.
  dir.write("project/" + relative, content);
}

std::string DerivedFixture::read(const std::string& relative) const { return dir.read("project/" + relative); }

bool DerivedFixture::exists(const std::string& relative) const {
  struct stat info {};
  // lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
  return ::lstat(path(relative).c_str(), &info) == 0;
}

std::string DerivedFixture::import(const std::string& name) {
  auto reply = import_project(state(), root(name));
  if (!reply.ok()) throw std::runtime_error(app_error_to_string(reply.error()));
  return read_detail(reply.value()).project.id;
}

void DerivedFixture::rescan(const std::string& name) {
  auto stmt = db().prepare("SELECT id FROM projects WHERE root_path = ?1");
  if (!stmt.ok()) throw std::runtime_error(app_error_to_string(stmt.error()));
  // The stored root is compared with the canonical path, so a temporary folder reached through a
  // symbolic link still matches. canonical throws when the folder does not exist.
  if (!stmt->bind(std::filesystem::canonical(root(name)).string()).ok() || !stmt->step().ok()) {
    throw std::runtime_error("rescan: no project " + name);
  }
  auto id = stmt->text(0);
  if (!id.ok()) throw std::runtime_error("rescan: no project " + name);
  auto rescanned = rescan_project(state(), id.value());
  if (!rescanned.ok()) throw std::runtime_error(app_error_to_string(rescanned.error()));
}

std::string DerivedFixture::file_id(const std::string& relative, const std::string& name) {
  auto stmt = db().prepare(
      "SELECT ef.id FROM env_files ef JOIN projects p ON p.id = ef.project_id "
      "WHERE ef.relative_path = ?1 AND p.root_path = ?2");
  if (!stmt.ok()) throw std::runtime_error(app_error_to_string(stmt.error()));
  const std::string canonical = std::filesystem::canonical(root(name)).string();
  if (!stmt->bind(relative, canonical).ok() || !stmt->step().ok()) throw std::runtime_error("file_id");
  auto id = stmt->text(0);
  if (!id.ok()) throw std::runtime_error("no stored env file " + relative);
  return id.value();
}

std::int64_t DerivedFixture::count(const std::string& sql) {
  auto stmt = db().prepare(sql);
  if (!stmt.ok()) throw std::runtime_error(app_error_to_string(stmt.error()));
  auto row = stmt->step();
  if (!row.ok() || !row.value()) throw std::runtime_error("count: " + sql);
  return stmt->integer(0).value();
}

std::string DerivedFixture::row_counts() {
  std::string out;
  for (const char* table : {"projects", "env_files", "env_entries", "parse_issues", "version_snapshots", "scan_events",
                            "health_findings", "git_findings"}) {
    out += std::string(table) + "=" + std::to_string(count(std::string("SELECT COUNT(*) FROM ") + table)) + " ";
  }
  // What a rescan rewrites in place.
  auto stmt = db().prepare(
      "SELECT group_concat(x, ',') FROM (SELECT id || ':' || file_hash || ':' || updated_at AS x FROM env_files "
      "UNION ALL SELECT id || ':' || line_number || ':' || value_nonce FROM env_entries ORDER BY 1)");
  // group_concat over no rows gives NULL, which becomes empty text here.
  if (stmt->step().value()) out += stmt->optional_text(0).value().value_or("");
  return out;
}

std::string DerivedFixture::snapshot_reasons() {
  // rowid settles the order of snapshots that share a created_at.
  auto stmt = db().prepare("SELECT reason FROM version_snapshots ORDER BY created_at, rowid");
  std::string out;
  while (stmt->step().value()) {
    if (!out.empty()) out += " | ";
    out += stmt->text(0).value();
  }
  return out;
}

std::string DerivedFixture::entry_lines(const std::string& env_file_id) {
  auto stmt = db().prepare(
      "SELECT key_name, line_number FROM env_entries WHERE env_file_id = ?1 ORDER BY line_number, key_name");
  (void)stmt->bind(env_file_id);
  std::string out;
  while (stmt->step().value()) {
    if (!out.empty()) out += ' ';
    out += stmt->text(0).value() + ":" + std::to_string(stmt->integer(1).value());
  }
  return out;
}

void DerivedFixture::refuse_snapshots() {
  // ABORT undoes the failing statement but leaves an open transaction open, so the caller still
  // has to roll back.
  ASSERT_TRUE(db().exec("CREATE TRIGGER refuse_snapshots BEFORE INSERT ON version_snapshots "
                        "BEGIN SELECT RAISE(ABORT, 'snapshot refused'); END")
                  .ok());
}

void DerivedFixture::break_commit() {
  // A deferred foreign key is checked only at COMMIT, so every step before it succeeds.
  ASSERT_TRUE(db().exec("CREATE TABLE commit_breaker (project_id TEXT REFERENCES projects(id) "
                        "DEFERRABLE INITIALLY DEFERRED);"
                        "CREATE TRIGGER break_commit AFTER INSERT ON version_snapshots "
                        "BEGIN INSERT INTO commit_breaker VALUES ('no such project'); END")
                  .ok());
}

}  // namespace mirovan::testing
