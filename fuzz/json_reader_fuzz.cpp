// The JSON reader on any bytes: text mode (document order, duplicates refused, positions) and
// value mode (an already-parsed value, as command arguments come) over one record that uses
// every member kind, in object and array form. Errors point inside the text; a text that text
// mode accepts reads the same in value mode; parsed values survive writing and reading again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "shared/json_reader.hpp"

namespace {

using mirovan::JsonNode;
using mirovan::JsonRecordReader;
using mirovan::JsonResult;
using mirovan::TextList;
using mirovan::fuzz::check;

enum class Kind { Folder, EnvFile, Auto };
// The names stand in the order of Kind's enumerators, and variant() below gets only this array and
// the field to fill, so a new kind needs its name at the same position.
constexpr std::string_view kKindNames[] = {"folder", "env_file", "auto"};

struct Item {
  std::string key_name;
  std::optional<std::string> value;
  std::int64_t line_number = 0;
  // Compares member by member. Record's own comparison needs it for its items, and so does the
  // check that both modes read the same record.
  bool operator==(const Item&) const = default;
};

struct Record {
  std::string name;
  std::optional<std::string> note;
  bool trusted = false;
  std::int64_t count = 0;
  TextList tags;
  std::vector<Item> items;
  Kind kind = Kind::Auto;
  bool operator==(const Record&) const = default;
};

JsonResult<Item> read_item(const JsonNode& node) {
  Item item;
  MV_TRY(JsonRecordReader("Item")
             .text("key_name", item.key_name)
             .optional_text("value", item.value)
             .i64("line_number", item.line_number)
             .read(node));
  return item;
}

JsonResult<Record> read_record(const JsonNode& node) {
  Record r;
  MV_TRY(JsonRecordReader("Record")
             .text("name", r.name)
             .optional_text("note", r.note)
             .boolean("trusted", r.trusted)
             .i64("count", r.count)
             .text_list("tags", r.tags)
             .list("items", r.items, read_item)
             .variant("kind", r.kind, kKindNames)
             .read(node));
  return r;
}

// Walks the tree depth first; the root is at depth 0 and each array or object adds one. Both
// offsets are inclusive: in ["a"], five bytes long, the array spans 0 to 4 and the string 1 to 3,
// so an end equal to the text's size is already outside.
void check_offsets(const JsonNode& node, std::string_view text, std::size_t depth) {
  check(depth <= mirovan::kJsonMaxDepth, "nesting stays within the limit");
  check(node.start() <= node.end() && node.end() < text.size(), "a value lies inside the text");
  const JsonNode::Kind kind = node.kind();
  if (kind == JsonNode::Kind::String) {
    // Indexing is in range because the check above aborts first when the span leaves the text.
    check(text[node.start()] == '"' && text[node.end()] == '"', "a string spans its quotes");
  }
  if (kind == JsonNode::Kind::Array) {
    for (const JsonNode item : node.items()) check_offsets(item, text, depth + 1);
  }
  if (kind == JsonNode::Kind::Object) {
    for (const auto& member : node.members()) {
      // Strictly less, as a colon must stand between the name and its value.
      check(member.name_end < member.value.start(), "a member name comes before its value");
      check_offsets(member.value, text, depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto node = mirovan::JsonDocument::parse(text, mirovan::JsonMode::Text);
  if (!node.ok()) {
    // The offset may equal the size, one past the last byte, so an error at the very end of the
    // input still counts as inside.
    check(node.error().offset <= text.size(), "a syntax error points inside the text");
    (void)node.error().app_error(text);
  } else {
    check_offsets(node.value().root(), text, 0);
  }

  auto text_mode = mirovan::read_json_text(text, read_record);
  auto value = mirovan::parse_json_text(text);
  // Syntax is all the two parsers must agree on; a record of the wrong shape fails only in the
  // read_record step.
  check(value.ok() == node.ok(), "text to value fails exactly on syntax errors");
  if (!value.ok()) {
    check(!text_mode.ok(), "text mode refuses what does not parse");
    return 0;
  }

  auto value_mode = mirovan::read_json_value(text, read_record);
  // Checked one way only: when text mode refuses, as it does for duplicates, value mode may still
  // accept.
  if (text_mode.ok()) {
    check(value_mode.ok() && value_mode.value() == text_mode.value(), "value mode reads what text mode reads");
  }
  if (!value_mode.ok())
    check(value_mode.error().offset == mirovan::kJsonNoOffset, "value mode errors carry no position");

  // Compact output. With the replace handler, invalid UTF-8 is substituted instead of throwing, so
  // a string holding any would show up as a mismatch in the comparison below.
  const std::string written = value.value().dump(-1, ' ', false, mirovan::Json::error_handler_t::replace);
  auto again = mirovan::parse_json_text(written);
  check(again.ok() && again.value() == value.value(), "a parsed value reads back after writing", written);
  return 0;
}
