// A workspace database in a temporary folder, an unlocked key, and project folders beside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "modules/projects/commands.hpp"
#include "modules/workspace/database.hpp"
#include "shared/error.hpp"
#include "support/temp_dir.hpp"

namespace mirovan::testing {

struct ProjectFixture {
  TempDir data;
  TempDir projects;
  std::unique_ptr<AppState> state = std::make_unique<AppState>(open_database(data.str() + "/mirovan.sqlite3").value());

  ProjectFixture() { unlock(); }

  void unlock() {
    SecretBytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
    state->key = key;
  }
  void lock() { state->key.reset(); }
  std::string key() const { return std::string(state->key->view()); }
  Db& db() { return state->db; }

  // The canonical path of a folder below `projects`.
  std::string root(const std::string& name) const {
    std::filesystem::create_directories(projects.path() / name);
    return std::filesystem::canonical(projects.path() / name).string();
  }
  void write(const std::string& relative, const std::string& content) const { projects.write(relative, content); }

  // Imports projects/<name> and returns its id.
  std::string import(const std::string& name) {
    auto detail = import_project(*state, root(name));
    EXPECT_TRUE(detail.ok()) << (detail.ok() ? "" : app_error_to_string(detail.error()));
    return detail.ok() ? detail->project.id : std::string();
  }

  // Every row of a query, each row's columns joined with "|" (NULL as "<null>").
  std::vector<std::string> rows(const std::string& sql) {
    auto stmt = db().prepare(sql).value();
    std::vector<std::string> out;
    while (stmt.step().value()) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt.get()); ++c) {
        if (c > 0) row += "|";
        const unsigned char* text = sqlite3_column_text(stmt.get(), c);
        row += text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
      }
      out.push_back(row);
    }
    return out;
  }
  std::string one(const std::string& sql) {
    auto all = rows(sql);
    EXPECT_EQ(all.size(), 1u) << sql;
    return all.empty() ? std::string() : all.front();
  }
  std::int64_t count(const std::string& table) { return std::stoll(one("SELECT COUNT(*) FROM " + table)); }
};

template <class T>
std::string error_text(const Result<T>& result) {
  return result.ok() ? std::string("ok") : app_error_to_string(result.error());
}

}  // namespace mirovan::testing
