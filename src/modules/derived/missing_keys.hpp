// Bringing an example's keys into a target env file: appended to the file on disk (same
// project only), or generated as database entries only (any two files).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "modules/derived/requests.hpp"
#include "modules/projects/detail.hpp"
#include "modules/workspace/app_state.hpp"
#include "shared/result.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

struct GeneratedEntry {
  std::string key_name;
  std::string env_file_id;
  std::int64_t line_number = 0;
};

Result<std::set<std::string>> load_key_set(Db& db, std::string_view env_file_id);
// The example's keys that the target lacks (exact, case-sensitive), in the example's order.
std::vector<std::string> retain_missing_keys(std::vector<std::string> example_keys,
                                             const std::set<std::string>& target_keys);
// Appends a line per missing key to the target file (its former bytes kept ahead, a final line
// end added when missing, its own line ends kept), stores a row per added key on the line it is
// read from and ends as every writer does (finish_write: the file's hash and issues, the
// project's findings, a snapshot of the file), in one transaction that also holds the hash
// checks. The file is rewritten atomically and its former
// bytes restored when a later step or the COMMIT fails. Nothing missing: the detail as stored,
// nothing written. Answers with the detail's JSON text (detail.hpp).
Result<std::string> add_missing_keys_from_example(AppState& state, const AddMissingKeysFromExampleRequest& request,
                                                  DetailForm form = DetailForm::Full);

// Inserts one entry per missing key after the target's last line number, then refreshes the
// project's findings and snapshots the target file, all in one transaction: all of it or none.
// The file on disk is not touched. A missing key our parser would not read back as itself (one
// from a bundle) is refused by name before any insert.
Result<std::vector<GeneratedEntry>> generate_from_example(AppState& state, const GenerateFromExampleRequest& request);

// Compact JSON array of {key_name, env_file_id, line_number}.
void write_generated_entries_json(const std::vector<GeneratedEntry>& entries, std::string& out);
// The reply of generate_from_example: the array's JSON text, or the error unchanged.
Result<std::string> respond_generated_entries(Result<std::vector<GeneratedEntry>> result);

}  // namespace mirovan
