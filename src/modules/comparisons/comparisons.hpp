// Comparison tables: how the values of keys differ across env files or snapshots, telling only
// whether each key is there, empty or a placeholder, and whether the values agree. No value
// ever leaves: every cell's value is written as null.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modules/workspace/app_state.hpp"
#include "shared/result.hpp"
#include "shared/sqlite.hpp"
#include "shared/text_list.hpp"

namespace mirovan {

struct ComparisonColumn {
  std::string id;             // the env file id, or the snapshot id as requested
  std::string relative_path;  // the env file's path, or the snapshot's reason
};

struct ComparisonCell {
  std::string env_file_id;   // the column's id
  std::string masked_value;  // "********", "empty" or "missing"
  std::string status;        // "present", "empty", "placeholder" or "missing"
};

struct ComparisonRow {
  std::string key_name;  // for snapshots: relative path, ":", key name
  std::vector<ComparisonCell> cells;
  std::string status;  // "missing", "empty", "placeholder", "same" or "different"
};

struct ComparisonTable {
  std::vector<ComparisonColumn> env_files;
  std::vector<ComparisonRow> rows;  // byte order of key_name
};

// Env files as stored now; ids that match no env file are left out.
Result<ComparisonTable> compare_env_file_records(Db& db, std::string_view key, const TextList& ids);
// Snapshots; an unknown id fails the whole comparison ("Query returned no rows").
Result<ComparisonTable> compare_snapshot_payloads(Db& db, std::string_view key, const TextList& snapshot_ids);

// The commands: copy the key (Locked when locked), then hold `db` for the comparison.
Result<ComparisonTable> compare_env_files(AppState& state, const TextList& env_file_ids);
Result<ComparisonTable> compare_snapshots(AppState& state, const TextList& snapshot_ids);

// The compact JSON reply {env_files, rows}, every cell's value null.
std::string comparison_table_json(const ComparisonTable& table);

}  // namespace mirovan
