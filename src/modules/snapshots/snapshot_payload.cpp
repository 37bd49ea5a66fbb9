/*
 * Turns a snapshot's project, files and entries into one JSON text and back. Writing passes a
 * single writer down the nested levels; reading nests the same way, each level handing the reader
 * of its inner records to its list member. A member renamed on one side alone no longer reads
 * back, and one renamed on both makes payloads sealed earlier unreadable.
 */
#include "modules/snapshots/snapshot_payload.hpp"

namespace mirovan {

// An empty file still gets "entries":[], because the reader refuses a missing member.
void write_snapshot_entries_json(JsonWriter& writer, const std::vector<SnapshotEntryPayload>& entries) {
  writer.key("entries").begin_array();
  for (const SnapshotEntryPayload& entry : entries) {
    writer.begin_object()
        .string_field("key_name", entry.key_name)
        .string_field("value", entry.value)
        .int_field("line_number", entry.line_number)
        .end_object();
  }
  writer.end_array();
}

std::string snapshot_payload_json(const SnapshotPayload& payload) {
  // Sized once for the texts and the JSON around them: a text grown by doubling while a large
  // value goes in would hold it three times over. Escapes past the estimate only grow it.
  std::size_t estimate = 64 + payload.project_name.size() + payload.root_path.size();
  for (const SnapshotFilePayload& file : payload.env_files) {
    estimate += 64 + file.relative_path.size();
    // An entry's names and punctuation take 42 bytes and its line number at most 20, so 64 covers
    // both: PORT=8080 adds 64 + 4 + 4 = 72.
    for (const SnapshotEntryPayload& entry : file.entries) estimate += 64 + entry.key_name.size() + entry.value.size();
  }
  std::string out;
  out.reserve(estimate);
  JsonWriter writer(out);
  writer.begin_object()
      .string_field("project_name", payload.project_name)
      .string_field("root_path", payload.root_path)
      .key("env_files")
      .begin_array();
  for (const SnapshotFilePayload& file : payload.env_files) {
    writer.begin_object().string_field("relative_path", file.relative_path);
    // The file's object must still be open here, since this adds a member to it.
    write_snapshot_entries_json(writer, file.entries);
    writer.end_object();
  }
  writer.end_array().end_object();
  return out;
}

JsonResult<SnapshotEntryPayload> read_snapshot_entry_payload(const JsonNode& node) {
  SnapshotEntryPayload entry;
  // A failed read returns from here, so a half-filled entry never reaches the caller.
  MV_TRY(JsonRecordReader("SnapshotEntryPayload")
             .text("key_name", entry.key_name)
             .text("value", entry.value)
             .i64("line_number", entry.line_number)
             .read(node));
  return entry;
}

JsonResult<SnapshotFilePayload> read_snapshot_file_payload(const JsonNode& node) {
  SnapshotFilePayload file;
  MV_TRY(JsonRecordReader("SnapshotFilePayload")
             .text("relative_path", file.relative_path)
             .list("entries", file.entries, read_snapshot_entry_payload)
             .read(node));
  return file;
}

JsonResult<SnapshotPayload> read_snapshot_payload_node(const JsonNode& node) {
  SnapshotPayload payload;
  MV_TRY(JsonRecordReader("SnapshotPayload")
             .text("project_name", payload.project_name)
             .text("root_path", payload.root_path)
             .list("env_files", payload.env_files, read_snapshot_file_payload)
             .read(node));
  return payload;
}

Result<SnapshotPayload> read_snapshot_payload(std::string_view text) {
  return read_json_text(text, read_snapshot_payload_node);
}

}  // namespace mirovan
