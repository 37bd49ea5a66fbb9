// Version snapshots: a sealed copy of a project's env files (or of one file) as stored right
// after a change, labelled with a reason, and the list of a project's snapshots.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/snapshots/snapshot_payload.hpp"
#include "shared/json_writer.hpp"
#include "shared/result.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

struct SnapshotSummary {
  std::string id;
  std::string project_id;
  std::optional<std::string> env_file_id;  // none for a whole-project snapshot or a deleted file
  std::string reason;
  std::string created_at;
};

// The associated data that binds a sealed payload to its project and snapshot row.
std::string snapshot_aad(std::string_view project_id, std::string_view snapshot_id);

// The project with decrypted values: all its env files, or only `env_file_id`, which must
// belong to the project ("Query returned no rows" otherwise).
Result<SnapshotPayload> build_snapshot_payload(Db& db, std::string_view key, std::string_view project_id,
                                               const std::optional<std::string>& env_file_id);

// Records one snapshot row. Opens no transaction: the caller holds `db` and chooses whether the
// snapshot belongs to its own transaction.
Status create_snapshot(Db& db, std::string_view key, std::string_view project_id,
                       const std::optional<std::string>& env_file_id, std::string_view reason);

// The project's snapshots, newest first; an unknown project has none.
Result<std::vector<SnapshotSummary>> list_snapshots(Db& db, std::string_view project_id);

// One summary as a JSON object {id, project_id, env_file_id, reason, created_at}.
void write_snapshot_summary_json(JsonWriter& writer, const SnapshotSummary& summary);

}  // namespace mirovan
