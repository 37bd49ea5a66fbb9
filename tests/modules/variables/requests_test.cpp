/*
 * Checks how the JSON of the entry commands is decoded into request structs. The first tests give
 * fixed texts and expect fixed values or error messages. The later ones read the same node twice,
 * once with the production decoder, which has a direct path for reorder items, and once with a
 * plain JsonRecordReader, and require the same outcome. They state no expected result of their
 * own, so a case can be added by writing just its JSON.
 */
#include "modules/variables/requests.hpp"

#include <gtest/gtest.h>

namespace mirovan {
namespace {

// Success gives "ok", so a request that should be refused but is read shows up as a plain
// mismatch.
template <class F>
std::string read_error(const char* json, F decode) {
  auto result = read_json_value(json, decode);
  return result.ok() ? "ok" : result.error().message;
}

TEST(EntryRequests, ReadObjectAndArrayFormsIgnoringUnknownMembers) {
  // Members of an object may come in another order than the struct's, and `extra` is ignored.
  auto update = read_json_value(R"({"value":"v","entry_id":"e","extra":1})", read_update_env_value_request).value();
  EXPECT_EQ(update.entry_id, "e");
  EXPECT_EQ(update.value, "v");
  // In the array form the position decides: file id, key name, value.
  auto add = read_json_value(R"(["f","K","v"])", read_add_env_entry_request).value();
  EXPECT_EQ(add.env_file_id, "f");
  EXPECT_EQ(add.key_name, "K");
  EXPECT_EQ(add.value, "v");
  // Ids given twice are kept, in order: the decoder does not remove duplicates.
  auto write = read_json_value(R"({"env_file_id":"f","entry_ids":["a","b","a"]})", read_write_env_file_request).value();
  EXPECT_EQ(write.entry_ids, (TextList{"a", "b", "a"}));
  // One list may mix the array and the object form of an item. The line number -1 is read as it
  // stands, so a check of its range is not the decoder's work.
  auto reorder = read_json_value(R"({"env_file_id":"f","items":[["a",3],{"entry_id":"b","new_line_number":-1}]})",
                                 read_reorder_env_entries_request)
                     .value();
  // Fatal, so that the items are not indexed when the count is wrong.
  ASSERT_EQ(reorder.items.size(), 2u);
  EXPECT_EQ(reorder.items[0].entry_id, "a");
  EXPECT_EQ(reorder.items[1].new_line_number, -1);
}

// The messages are compared whole, down to "1 element" against "3 elements". An item's fault comes
// out as the item's own message, without its place in the list.
TEST(EntryRequests, RefuseMalformedRequestsWithTheReadersCause) {
  EXPECT_EQ(read_error(R"({"entry_id":"e"})", read_update_env_value_request), "missing field `value`");
  EXPECT_EQ(read_error(R"("x")", read_delete_env_entry_request),
            "invalid type: string \"x\", expected struct DeleteEnvEntryRequest");
  EXPECT_EQ(read_error(R"([])", read_delete_env_entry_request),
            "invalid length 0, expected struct DeleteEnvEntryRequest with 1 element");
  EXPECT_EQ(read_error(R"(["f"])", read_add_env_entry_request),
            "invalid length 1, expected struct AddEnvEntryRequest with 3 elements");
  EXPECT_EQ(read_error(R"({"env_file_id":"f","items":[{"entry_id":"a","new_line_number":1.5}]})",
                       read_reorder_env_entries_request),
            "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(read_error(R"({"env_file_id":"f","items":[{"entry_id":"a"}]})", read_reorder_env_entries_request),
            "missing field `new_line_number`");
}

// A reorder item as the record reader alone reads it: what the direct readings must match.
JsonResult<ReorderItem> item_by_record(const JsonNode& node) {
  ReorderItem r;
  MV_TRY(JsonRecordReader("ReorderItem")
             .text("entry_id", r.entry_id)
             .i64("new_line_number", r.new_line_number)
             .read(node));
  return r;
}

// A drag's items are read directly when they have the usual shape; every item must read as the
// record reader reads it, in both modes, the items it hands back included.
TEST(EntryRequests, ReorderItemsReadAsTheRecordReaderReadsThem) {
  // Turns a result into one string, such as a@3 or the error with its message, so that a single
  // comparison covers both success and failure.
  const auto outcome = [](const JsonResult<ReorderItem>& read) {
    return read.ok() ? read.value().entry_id + "@" + std::to_string(read.value().new_line_number)
                     : "error: " + read.error().message;
  };
  // Around the usual shape: members swapped, an escape, an unknown member, each member given
  // twice, wrong types, a float, a number past the range of i64 (18446744073709551615 is 2^64 -
  // 1), missing members, the array form and a bare string.
  for (const char* item : {
           R"({"entry_id":"a","new_line_number":3})",
           R"({"new_line_number":-3,"entry_id":"a\u00e9"})",
           R"({"entry_id":"a","new_line_number":3,"extra":[1]})",
           R"({"entry_id":"a","entry_id":"b","new_line_number":3})",
           R"({"entry_id":"a","new_line_number":3,"new_line_number":4})",
           R"({"entry_id":1,"new_line_number":3})",
           R"({"entry_id":"a","new_line_number":"3"})",
           R"({"entry_id":"a","new_line_number":1.0})",
           R"({"entry_id":"a","new_line_number":18446744073709551615})",
           R"({"entry_id":"a"})",
           R"({})",
           R"(["a",3])",
           R"("a")",
       }) {
    // The text is parsed anew for each mode, and the document is kept in a variable while its root
    // is read.
    for (const JsonMode mode : {JsonMode::Value, JsonMode::Text}) {
      auto document = JsonDocument::parse(item, mode);
      ASSERT_TRUE(document.ok()) << item;
      const JsonNode root = document.value().root();
      EXPECT_EQ(outcome(read_reorder_item(root)), outcome(item_by_record(root))) << item;
    }
  }
}

// A whole list of the page's shape is read in one pass; every list, of that shape or near it,
// must read as the record reader reads it item by item, in both modes, errors included.
TEST(EntryRequests, ReorderListsReadAsTheRecordReaderReadsThemItemByItem) {
  // Reads the items through item_by_record and not through read_reorder_item; otherwise the direct
  // reading would be compared with itself.
  const auto by_record = [](const JsonNode& node) -> JsonResult<ReorderEnvEntriesRequest> {
    ReorderEnvEntriesRequest r;
    MV_TRY(JsonRecordReader("ReorderEnvEntriesRequest")
               .text("env_file_id", r.env_file_id)
               .list("items", r.items, item_by_record)
               .read(node));
    return r;
  };
  // Two items come out as "f: a@1 b@2" and an empty list as "f:", so a lost, added or swapped item
  // changes the string.
  const auto outcome = [](const JsonResult<ReorderEnvEntriesRequest>& read) {
    if (!read.ok()) return "error: " + read.error().message;
    std::string out = read.value().env_file_id + ":";
    for (const ReorderItem& item : read.value().items)
      out += " " + item.entry_id + "@" + std::to_string(item.new_line_number);
    return out;
  };
  // The compact form without spaces. Two cases below differ from such a form only by whitespace,
  // which must not change what is read.
  const std::string written = R"([{"entry_id":"a","new_line_number":1},{"entry_id":"b","new_line_number":2}])";
  for (const std::string& items : {
           // The edges of i64 are both here: -9223372036854775808 is the lowest value it holds,
           // and 9223372036854775808 is one more than the highest. The mixed list starts with an
           // item of the usual shape and goes on with an array, so a reading in one pass meets the
           // odd item after it has begun.
           written,
           std::string("[]"),
           std::string(R"([{"entry_id":"","new_line_number":0}])"),
           std::string(R"([{"entry_id":"\u00e9t\u00e9","new_line_number":1}])"),  // escapes
           std::string(R"([{"entry_id":"été","new_line_number":-9223372036854775808}])"),
           std::string(R"([{"entry_id":"a","new_line_number":9223372036854775808}])"),  // past i64
           std::string(R"([{"entry_id":"a","new_line_number":-0}])"),
           std::string(R"([{"entry_id":"a","new_line_number":1.0}])"),
           std::string(R"([{"entry_id":"a","new_line_number":1e3}])"),
           std::string(R"([{"entry_id":"a","new_line_number":"1"}])"),
           std::string(R"([{"entry_id":1,"new_line_number":1}])"),
           std::string(R"([{"new_line_number":1,"entry_id":"a"}])"),  // members the other way round
           std::string(R"([{"entry_id":"a","new_line_number":1,"extra":null}])"),
           std::string(R"([{"entry_id":"a","new_line_number":1},["b",2]])"),
           std::string(R"([{"entry_id":"a","new_line_number":1}, {"entry_id":"b","new_line_number":2}])"),
           std::string(R"([ {"entry_id":"a","new_line_number":1} ])"),
           std::string(R"([{"entry_id":"a","new_line_number":1},{"entry_id":"a","entry_id":"b","new_line_number":2}])"),
           std::string(R"([{"entry_id":"a"}])"),
           std::string(R"({"entry_id":"a","new_line_number":1})"),
           std::string(R"("items")"),
       }) {
    // The case is pasted in as raw JSON, so `items` can also be an object or a string, as in the
    // last two cases, where both readings must give the same error.
    const std::string request = R"({"env_file_id":"f","items":)" + items + "}";
    for (const JsonMode mode : {JsonMode::Value, JsonMode::Text}) {
      auto document = JsonDocument::parse(request, mode);
      ASSERT_TRUE(document.ok()) << request;
      const JsonNode root = document.value().root();
      EXPECT_EQ(outcome(read_reorder_env_entries_request(root)), outcome(by_record(root))) << items;
    }
  }
}

}  // namespace
}  // namespace mirovan
