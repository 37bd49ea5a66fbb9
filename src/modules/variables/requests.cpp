#include "modules/variables/requests.hpp"

#include <charconv>
#include <optional>
#include <system_error>

#include "shared/text.hpp"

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

namespace {

// Reads `literal` at `at`, moving past it.
bool take(std::string_view text, std::size_t& at, std::string_view literal) {
  if (text.substr(at, literal.size()) != literal) return false;
  at += literal.size();
  return true;
}

// The whole list as the page writes it (JSON.stringify: no white space, members in this order,
// ids needing no escape, plain integers), in one pass over its checked text: tens of thousands
// of items are not each walked three times over by the nodes. None for any other shape, which
// is read item by item and gives the reader's errors.
std::optional<std::vector<ReorderItem>> read_written_items(const JsonNode& node) {
  const std::string_view text = node.text_from_here();
  std::size_t at = 0;
  if (!take(text, at, "[")) return std::nullopt;
  std::vector<ReorderItem> items;
  if (take(text, at, "]")) return items;
  do {
    if (!take(text, at, R"({"entry_id":")")) return std::nullopt;
    const std::size_t id_end = find_json_special(text, at);
    if (id_end >= text.size() || text[id_end] != '"') return std::nullopt;
    ReorderItem& item = items.emplace_back();
    item.entry_id.assign(text.substr(at, id_end - at));
    at = id_end;
    if (!take(text, at, R"(","new_line_number":)")) return std::nullopt;
    // A checked number: digits with an optional minus, then a fraction or an exponent at most.
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), item.new_line_number);
    if (error != std::errc()) return std::nullopt;
    at = static_cast<std::size_t>(end - text.data());
    if (!take(text, at, "}")) return std::nullopt;
  } while (take(text, at, ","));
  if (!take(text, at, "]")) return std::nullopt;
  return items;
}

}  // namespace

JsonResult<ReorderEnvEntriesRequest> read_reorder_env_entries_request(const JsonNode& node) {
  ReorderEnvEntriesRequest r;
  MV_TRY(JsonRecordReader("ReorderEnvEntriesRequest")
             .text("env_file_id", r.env_file_id)
             .member("items",
                     [&r](const JsonNode& items) -> JsonStatus {
                       if (auto written = read_written_items(items)) {
                         r.items = std::move(*written);
                         return {};
                       }
                       MV_TRY_ASSIGN(r.items, decode_list(items, read_reorder_item));
                       return {};
                     })
             .read(node));
  return r;
}

}  // namespace mirovan
