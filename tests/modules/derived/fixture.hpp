// A real workspace database and project folder for the derived-file tests. Projects are stored
// by the real import, so rows, hashes and snapshots are what a scan makes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/test_workspace.hpp"

namespace mirovan::testing {

class DerivedFixture : TestWorkspace {
 public:
  DerivedFixture();

  AppState& state() { return *TestWorkspace::state; }
  Db& db() { return TestWorkspace::state->db; }
  std::string folder() const { return dir.str(); }
  // The project folder "project" (or another one) below the temporary folder.
  std::string root(const std::string& name = "project") const { return dir.str() + "/" + name; }
  std::string path(const std::string& relative) const { return root() + "/" + relative; }

  void write(const std::string& relative, const std::string& content) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;

  // Imports the folder as a project; returns its id.
  std::string import(const std::string& name = "project");
  // Rescans the imported project folder `name`.
  void rescan(const std::string& name = "project");
  // The id of a stored env file of the project folder `name`.
  std::string file_id(const std::string& relative, const std::string& name = "project");

  std::int64_t count(const std::string& sql);
  // Row counts of every table a command may write, to see that nothing changed.
  std::string row_counts();
  // Snapshot reasons, oldest first, joined by " | ".
  std::string snapshot_reasons();
  // A file's stored entries as "KEY:line" in line order, joined by spaces.
  std::string entry_lines(const std::string& env_file_id);

  // Makes every snapshot insert fail (the last step of a rescan that stores anything).
  void refuse_snapshots();
  // Lets the next transaction run to its COMMIT and fail there.
  void break_commit();
};

}  // namespace mirovan::testing
