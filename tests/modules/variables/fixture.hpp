// A real workspace database and project folder for the editing tests: files are written to disk
// and stored the way a scan stores them (one row per key, the later line of a repeated key).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/test_workspace.hpp"

namespace mirovan::testing {

class EditFixture : TestWorkspace {
 public:
  EditFixture();

  AppState& state() { return *TestWorkspace::state; }
  Db& db() { return TestWorkspace::state->db; }
  std::string key() const { return std::string(32, 'k'); }
  const std::string& project_id() const { return project_id_; }
  std::string root() const { return dir.str() + "/project"; }
  std::string database_path() const { return dir.str() + "/mirovan.sqlite3"; }
  std::string path(const std::string& relative) const { return root() + "/" + relative; }

  // Writes the file and stores it with its hash and the parsed entries; returns its id.
  std::string add_file(const std::string& relative, const std::string& content);
  // Stores an entry row with a sealed value and the given line number, without touching the file.
  std::string add_entry(const std::string& env_file_id, const std::string& key_name, const std::string& value,
                        std::int64_t line_number);
  std::string entry_id(const std::string& env_file_id, const std::string& key_name);

  std::string read(const std::string& relative) const;
  void write(const std::string& relative, const std::string& content) const;
  std::string stored_hash(const std::string& env_file_id);
  void set_stored_hash(const std::string& env_file_id, const std::string& hash);
  std::int64_t line_number(const std::string& entry_id);
  std::int64_t count(const std::string& sql);
  std::string stored_value(const std::string& entry_id);
  // Every snapshot reason of the project, oldest first.
  std::string snapshot_reasons();
  // Entry rows of a file as "KEY:line" joined by spaces, in line order.
  std::string entry_lines(const std::string& env_file_id);
  // The id of the stored file at `relative`, or "" when none is stored.
  std::string file_id(const std::string& relative);
  // Files in the project folder, to see that no temporary file is left.
  std::size_t files_in_root() const;

 private:
  std::string project_id_;
};

// "ok", or the error's display text.
template <class T>
std::string outcome(const Result<T>& result) {
  return result.ok() ? std::string("ok") : app_error_to_string(result.error());
}

// One edit of the file stored as `file`, which holds the keys A, B and C on lines 1 to 3 (the
// example that "add missing D" reads is made beside it by `prepare`, or by `run` when it was not
// prepared); its outcome.
struct Edit {
  const char* name;
  std::function<std::string(EditFixture&, const std::string& file)> run;
  std::function<void(EditFixture&)> prepare = [](EditFixture&) {};
};

// Every command that rewrites an env file in place: update B, add D, delete B, move C first,
// write back, add missing D.
const std::vector<Edit>& edits();

}  // namespace mirovan::testing
