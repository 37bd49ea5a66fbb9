// A workspace database in a temporary folder, an unlocked key, and project folders beside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "modules/projects/commands.hpp"
#include "shared/error.hpp"
#include "support/replies.hpp"
#include "support/test_workspace.hpp"

namespace mirovan::testing {

// Gives project tests a workspace that is already unlocked, because the constructor sets a fixed
// key before the test body runs. A test puts folders under `projects`, imports them by name and
// checks what was stored through the SQL helpers. `lock` drops the key from the shared `state` and
// `key` reads it there, so `key` needs an unlocked workspace.
struct ProjectFixture : TestWorkspace {
  TempDir projects;

  ProjectFixture() { unlock(); }

  void unlock() {
    std::string key(32, '\0');
    // Byte i is i * 7 + 1, from 1 up to 218 for i = 31, so the bytes all differ and repeat on each
    // run.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i * 7 + 1);
    unlock_with(key);
  }
  void lock() { state->key.reset(); }
  std::string key() const { return std::string(state->key->view()); }
  Db& db() { return state->db; }

  // The canonical path of a folder below `projects`.
  std::string root(const std::string& name) const {
    // `canonical` throws for a path that does not exist, so the folder is made first.
    std::filesystem::create_directories(projects.path() / name);
    return std::filesystem::canonical(projects.path() / name).string();
  }
  void write(const std::string& relative, const std::string& content) const { projects.write(relative, content); }

  // Imports projects/<name> and returns its id.
  std::string import(const std::string& name) {
    auto reply = import_project(*state, root(name));
    EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : app_error_to_string(reply.error()));
    return reply.ok() ? read_detail(reply.value()).project.id : std::string();
  }

  std::vector<std::string> rows(const std::string& sql) { return query_rows(sql); }
  std::string one(const std::string& sql) {
    auto all = rows(sql);
    // EXPECT does not stop the function, so the return below must cope with no rows.
    EXPECT_EQ(all.size(), 1u) << sql;
    return all.empty() ? std::string() : all.front();
  }
  std::int64_t count(const std::string& table) { return query_number("SELECT COUNT(*) FROM " + table); }
};

template <class T>
std::string error_text(const Result<T>& result) {
  return result.ok() ? std::string("ok") : app_error_to_string(result.error());
}

}  // namespace mirovan::testing
