#include "modules/variables/requests.hpp"

#include <gtest/gtest.h>

namespace mirovan {
namespace {

template <class F>
std::string read_error(const char* json, F decode) {
  auto result = read_json_value(json, decode);
  return result.ok() ? "ok" : result.error().message;
}

TEST(EntryRequests, ReadObjectAndArrayFormsIgnoringUnknownMembers) {
  auto update = read_json_value(R"({"value":"v","entry_id":"e","extra":1})", read_update_env_value_request).value();
  EXPECT_EQ(update.entry_id, "e");
  EXPECT_EQ(update.value, "v");
  auto add = read_json_value(R"(["f","K","v"])", read_add_env_entry_request).value();
  EXPECT_EQ(add.env_file_id, "f");
  EXPECT_EQ(add.key_name, "K");
  EXPECT_EQ(add.value, "v");
  auto write = read_json_value(R"({"env_file_id":"f","entry_ids":["a","b","a"]})", read_write_env_file_request).value();
  EXPECT_EQ(write.entry_ids, (TextList{"a", "b", "a"}));
  auto reorder = read_json_value(R"({"env_file_id":"f","items":[["a",3],{"entry_id":"b","new_line_number":-1}]})",
                                 read_reorder_env_entries_request)
                     .value();
  ASSERT_EQ(reorder.items.size(), 2u);
  EXPECT_EQ(reorder.items[0].entry_id, "a");
  EXPECT_EQ(reorder.items[1].new_line_number, -1);
}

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

}  // namespace
}  // namespace mirovan
