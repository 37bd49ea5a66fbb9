// The entry commands: reveal, update, add, delete, write back and reorder. Each copies the
// master key (released before `db` is taken), holds `db` for its whole body and keeps the env
// file on disk in step with its rows. Every one that rewrites a file does so in one transaction
// taken before it reads the rows and the hash it acts on, up to the stored rows, hash, findings
// and snapshot, so that another process on the same data folder never comes in between, and
// when a later step or the COMMIT fails, the former file is put back as it was. Update, add,
// delete and reorder record a snapshot.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modules/projects/detail.hpp"
#include "modules/variables/env_file.hpp"
#include "modules/variables/requests.hpp"
#include "modules/workspace/app_state.hpp"
#include "shared/result.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

inline constexpr const char* kValueUpdatedReason = "Value updated";
inline constexpr const char* kEntryAddedReason = "Entry added";
inline constexpr const char* kEntryDeletedReason = "Entry deleted";
inline constexpr const char* kEntriesReorderedReason = "Entries reordered";

// The one place a single plaintext value leaves the core.
Result<std::string> reveal_env_value(AppState& state, const std::string& entry_id);
// Each of the others answers with its project's detail, the JSON text of the reply in the form
// the caller asked for (detail.hpp).
Result<std::string> update_env_value(AppState& state, const UpdateEnvValueRequest& request,
                                     DetailForm form = DetailForm::Full);
Result<std::string> add_env_entry(AppState& state, const AddEnvEntryRequest& request,
                                  DetailForm form = DetailForm::Full);
Result<std::string> delete_env_entry(AppState& state, const DeleteEnvEntryRequest& request,
                                     DetailForm form = DetailForm::Full);
// Writes the stored values of the entries back into their lines and records the new hash. No
// snapshot.
Result<std::string> write_env_file(AppState& state, const WriteEnvFileRequest& request,
                                   DetailForm form = DetailForm::Full);
// Moves the one entry whose position changed most right after its new predecessor's line.
Result<std::string> reorder_env_entries(AppState& state, const ReorderEnvEntriesRequest& request,
                                        DetailForm form = DetailForm::Full);

struct EntryLocation {
  std::string project_id;
  std::string env_file_id;
  std::string key_name;
};
// No row: NotFound "env entry".
Result<EntryLocation> load_entry_location(Db& db, std::string_view entry_id);

}  // namespace mirovan
