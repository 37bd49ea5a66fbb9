// The base of the core's fixtures: a real workspace database in a temporary folder and the state
// around it, unlocked with a fixed key of the fixture's choice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "modules/workspace/app_state.hpp"
#include "modules/workspace/database.hpp"
#include "support/temp_dir.hpp"

namespace mirovan::testing {

struct TestWorkspace {
  TempDir dir;
  std::unique_ptr<AppState> state;

  // The database file `database`, relative to `dir` (its folders made as needed).
  explicit TestWorkspace(const std::string& database = "mirovan.sqlite3") {
    auto opened = open_database(dir.str() + "/" + database);
    if (!opened.ok()) throw std::runtime_error(app_error_to_string(opened.error()));
    state = std::make_unique<AppState>(std::move(opened).value());
  }

  void unlock_with(std::string_view key) {
    state->key = SecretBytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  }

  // Every row of a query, each row's columns joined with "|" (NULL as "<null>").
  std::vector<std::string> query_rows(const std::string& sql) {
    auto stmt = state->db.prepare(sql);
    if (!stmt.ok()) throw std::runtime_error(app_error_to_string(stmt.error()) + ": " + sql);
    std::vector<std::string> out;
    while (stmt->step().value()) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt->get()); ++c) {
        if (c > 0) row += "|";
        const unsigned char* text = sqlite3_column_text(stmt->get(), c);
        row += text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
      }
      out.push_back(row);
    }
    return out;
  }
  // The first column of the first row as a number (a COUNT(*), say).
  std::int64_t query_number(const std::string& sql) {
    const std::vector<std::string> rows = query_rows(sql);
    if (rows.empty()) throw std::runtime_error("no row: " + sql);
    return std::stoll(rows.front().substr(0, rows.front().find('|')));
  }
};

}  // namespace mirovan::testing
