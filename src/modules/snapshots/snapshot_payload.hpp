// The plaintext of a version snapshot and its JSON text: written compact, read back strictly
// (every member required and given once, nothing but white space after the value).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/json_reader.hpp"
#include "shared/json_writer.hpp"
#include "shared/result.hpp"

namespace mirovan {

struct SnapshotEntryPayload {
  std::string key_name;
  std::string value;
  std::int64_t line_number = 0;
};

struct SnapshotFilePayload {
  std::string relative_path;
  std::vector<SnapshotEntryPayload> entries;  // by line number
};

struct SnapshotPayload {
  std::string project_name;
  std::string root_path;
  std::vector<SnapshotFilePayload> env_files;  // by relative path, byte order
};

// Writes the member "entries" into the object the writer is in.
void write_snapshot_entries_json(JsonWriter& writer, const std::vector<SnapshotEntryPayload>& entries);
// The compact JSON text of the payload, the plaintext that is sealed.
std::string snapshot_payload_json(const SnapshotPayload& payload);

JsonResult<SnapshotEntryPayload> read_snapshot_entry_payload(const JsonNode& node);
JsonResult<SnapshotFilePayload> read_snapshot_file_payload(const JsonNode& node);
JsonResult<SnapshotPayload> read_snapshot_payload_node(const JsonNode& node);
// Reads a whole payload text; a failure is the Json error with the reader's message.
Result<SnapshotPayload> read_snapshot_payload(std::string_view text);

}  // namespace mirovan
