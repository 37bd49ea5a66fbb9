// Shared pieces of the bundle tests: a real workspace database with an unlocked key, seeded
// projects, a dump of every table, and the independent Python reader and writer.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/workspace/app_state.hpp"
#include "modules/workspace/database.hpp"
#include "shared/crypto.hpp"
#include "shared/sqlite.hpp"
#include "support/temp_dir.hpp"

// Declared by hand because POSIX leaves this variable out of its headers; run_reference passes it
// on so the child gets the test's own environment.
extern char** environ;

namespace mirovan::bundle_testing {

// The value is plain text here and is encrypted by add_project on its way into the table. The row
// id is the file id, "-" and key_name, so two entries of one file with the same key_name would get
// the same id.
struct SeedEntry {
  std::string key_name;
  std::string value;
  std::int64_t line_number;
};

struct SeedFile {
  std::string id;
  std::string relative_path;
  std::string environment_name;  // as stored
  std::vector<SeedEntry> entries;
};

// Seeds rows only: add_project writes no env file to disk, so the stored paths and roots need not
// exist.
class Workspace {
 public:
  Workspace() {
    auto db = open_database(dir.str() + "/mirovan.sqlite3");
    EXPECT_TRUE(db.ok());
    state = std::make_unique<AppState>(std::move(db).value());
    // A fixed 32-byte key, the same in each Workspace, so the key alone does not tell two
    // workspaces apart.
    const std::string key_bytes(32, 'w');
    state->key = SecretBytes(reinterpret_cast<const std::uint8_t*>(key_bytes.data()), key_bytes.size());
  }

  Db& db() { return state->db; }
  // Returns a copy and needs the key to be set, so neither this nor add_project may be called
  // after a test has reset state->key.
  std::string key() const { return std::string(state->key->view()); }
  std::string path(const std::string& name) const { return dir.str() + "/" + name; }

  // Rows go in from parent to child: project, then file, then its entries. An ASSERT in here
  // leaves only this function, so the calling test goes on with whatever was seeded up to then.
  void add_project(const std::string& id, const std::string& name, const std::string& root,
                   const std::vector<SeedFile>& files) {
    ASSERT_TRUE(execute(db(),
                        "INSERT INTO projects (id, name, root_path, created_at, imported_at, last_scanned_at) "
                        "VALUES (?1, ?2, ?3, 't0', 't0', 't0')",
                        id, name, root)
                    .ok());
    for (const SeedFile& file : files) {
      ASSERT_TRUE(execute(db(), "INSERT INTO env_files VALUES (?1, ?2, ?3, ?4, 'stored-hash', 1, 't0', 't0', 't0')",
                          file.id, id, file.relative_path, file.environment_name)
                      .ok());
      for (const SeedEntry& entry : file.entries) {
        // The value is bound to the project id, file id and key name. Change one of the three in
        // the stored row and the value no longer opens.
        auto sealed = encrypt_record(key(), entry.value, entry_aad(id, file.id, entry.key_name)).value();
        // The flags are fixed: an entry is stored as secret, not empty and not a placeholder, even
        // when the seeded value is "".
        ASSERT_TRUE(execute(db(),
                            "INSERT INTO env_entries (id, env_file_id, key_name, value_ciphertext, value_nonce, "
                            "value_tag, key_version, is_secret, is_empty, is_placeholder, line_number, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 1, 0, 0, ?7, 't0')",
                            file.id + "-" + entry.key_name, file.id, entry.key_name, sealed.ciphertext, sealed.nonce,
                            sealed.tag, entry.line_number)
                        .ok());
      }
    }
  }

  // The payload columns hold plain letters, not a sealed record, so such a row suits listing and
  // counting but cannot be opened. The id joins project and created_at, so a project's rows need
  // different times.
  void add_snapshot_row(const std::string& project_id, const std::string& reason, const std::string& created_at) {
    ASSERT_TRUE(execute(db(), "INSERT INTO version_snapshots VALUES (?1, ?2, NULL, ?3, 'c', 'n', 't', 1, ?4)",
                        project_id + "-" + created_at, project_id, reason, created_at)
                    .ok());
  }

  // Every row of every table, as text: equal dumps mean an unchanged workspace.
  std::string dump() {
    std::string out;
    // A table missing from this list is not compared, so a new table has to be added here for the
    // dump to notice changes in it.
    for (const char* table : {"workspace_metadata", "projects", "env_files", "env_entries", "parse_issues",
                              "version_snapshots", "scan_events", "health_findings", "git_findings"}) {
      auto stmt = db().prepare(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
      EXPECT_TRUE(stmt.ok());
      out += table;
      out += ":\n";
      while (stmt->step().value()) {
        for (int c = 0; c < sqlite3_column_count(stmt->get()); ++c) {
          const unsigned char* v = sqlite3_column_text(stmt->get(), c);
          // SQLite returns a null pointer for a NULL column, which must not be appended; an empty
          // text leaves nothing between the bars.
          out += v ? reinterpret_cast<const char*>(v) : "NULL";
          out += '|';
        }
        out += '\n';
      }
    }
    return out;
  }

  // One text column of one query's rows, joined by "\n".
  std::string column(const std::string& sql) {
    // No rows give an empty string, while a single NULL gives "NULL".
    auto stmt = db().prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    std::string out;
    while (stmt->step().value()) {
      const unsigned char* v = sqlite3_column_text(stmt->get(), 0);
      if (!out.empty()) out += '\n';
      out += v ? reinterpret_cast<const char*>(v) : "NULL";
    }
    return out;
  }

  // Must stay above state: members are destroyed in reverse order, so the open database goes
  // before its directory.
  testing::TempDir dir;
  std::unique_ptr<AppState> state;
};

struct ProcessOutput {
  // Stays -1 when the pipe or the spawn fails, and is -1 too when a signal ends the child.
  int status = -1;
  std::string out;
};

// Runs the independent bundle reader/writer with /usr/bin/python3; stdout is captured.
inline ProcessOutput run_reference(const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {"/usr/bin/python3",
                                        std::string(MIROVAN_SOURCE_DIR) + "/tests/modules/bundles/bundle_reference.py"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers reach into argv_text, so they are taken only once it has its final size; a
  // later insert could move the strings.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to be closed before reading, or the loop would never see end of
  // file.
  close(fds[1]);
  ProcessOutput result;
  char buffer[4096];
  // Output is drained before waitpid, because a child that fills the pipe would block and never
  // exit.
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  // Without a child there is nothing to wait for; the loop above has ended at once, since no write
  // end was open.
  if (spawned != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace mirovan::bundle_testing
