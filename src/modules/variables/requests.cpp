#include "modules/variables/requests.hpp"

namespace mirovan {

JsonResult<UpdateEnvValueRequest> read_update_env_value_request(const JsonNode& node) {
  UpdateEnvValueRequest r;
  MV_TRY(JsonRecordReader("UpdateEnvValueRequest").text("entry_id", r.entry_id).text("value", r.value).read(node));
  return r;
}

JsonResult<AddEnvEntryRequest> read_add_env_entry_request(const JsonNode& node) {
  AddEnvEntryRequest r;
  MV_TRY(JsonRecordReader("AddEnvEntryRequest")
             .text("env_file_id", r.env_file_id)
             .text("key_name", r.key_name)
             .text("value", r.value)
             .read(node));
  return r;
}

JsonResult<DeleteEnvEntryRequest> read_delete_env_entry_request(const JsonNode& node) {
  DeleteEnvEntryRequest r;
  MV_TRY(JsonRecordReader("DeleteEnvEntryRequest").text("entry_id", r.entry_id).read(node));
  return r;
}

JsonResult<WriteEnvFileRequest> read_write_env_file_request(const JsonNode& node) {
  WriteEnvFileRequest r;
  MV_TRY(JsonRecordReader("WriteEnvFileRequest")
             .text("env_file_id", r.env_file_id)
             .text_list("entry_ids", r.entry_ids)
             .read(node));
  return r;
}

JsonStatus check_write_env_file_request(const JsonNode& node) {
  std::string env_file_id;
  return JsonRecordReader("WriteEnvFileRequest")
      .text("env_file_id", env_file_id)
      .member("entry_ids", check_text_list)
      .read(node);
}

JsonResult<ReorderItem> read_reorder_item(const JsonNode& node) {
  // A drag sends the file's whole list, tens of thousands of items for a large file: an item of
  // the usual shape (each member once, of its type) is read here directly; any other goes through
  // the record reader, which gives its errors.
  if (node.kind() == JsonNode::Kind::Object) {
    ReorderItem r;
    int ids = 0;
    int lines = 0;
    bool usual = true;
    for (const JsonMember& member : node.members()) {
      if (member.name == "entry_id") {
        usual = usual && member.value.kind() == JsonNode::Kind::String && ++ids == 1;
        if (usual) r.entry_id = member.value.text();
      } else if (member.name == "new_line_number") {
        usual = usual && member.value.kind() == JsonNode::Kind::Int && ++lines == 1;
        if (usual) r.new_line_number = member.value.int_value();
      }
    }
    if (usual && ids == 1 && lines == 1) return r;
  }
  ReorderItem r;
  MV_TRY(JsonRecordReader("ReorderItem")
             .text("entry_id", r.entry_id)
             .i64("new_line_number", r.new_line_number)
             .read(node));
  return r;
}

JsonResult<ReorderEnvEntriesRequest> read_reorder_env_entries_request(const JsonNode& node) {
  ReorderEnvEntriesRequest r;
  MV_TRY(JsonRecordReader("ReorderEnvEntriesRequest")
             .text("env_file_id", r.env_file_id)
             .list("items", r.items, read_reorder_item)
             .read(node));
  return r;
}

}  // namespace mirovan
