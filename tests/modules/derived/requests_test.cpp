/*
 * Checks how the derived-file commands read their JSON arguments and how a value mode becomes the
 * value to write. The request tests feed JSON through the shared record reader and compare its
 * exact error text, first for the bare record and then as a command reports it. The value mode is
 * tested on its own, because the request readers take it as plain text and do not judge it.
 */
#include "modules/derived/requests.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "lib/command_args.hpp"
#include "modules/derived/value_mode.hpp"

namespace mirovan {
namespace {

// The reader's message for the JSON text, or "" when it reads.
using Reader = std::function<std::string(const Json&)>;

// Turns readers of different record types into one type that gives just the error text, so a
// single table can hold them all. The value is dumped to text again because read_json_value parses
// text. The reader is captured by value, so the result may outlive this call.
template <class F>
Reader reader(F read) {
  return [read](const Json& value) {
    auto result = read_json_value(value.dump(), read);
    return result.ok() ? std::string() : result.error().message;
  };
}

struct RequestCase {
  const char* name;
  Reader read;
  const char* json;
  const char* message;
};

TEST(DerivedRequests, ReadObjectAndArrayFormsWithTheRecordsOwnTexts) {
  const Reader example = reader(read_create_env_file_from_example_request);
  const Reader redacted = reader(read_export_redacted_env_file_request);
  const Reader existing = reader(read_create_env_file_from_existing_request);
  const Reader missing = reader(read_add_missing_keys_from_example_request);
  const Reader generate = reader(read_generate_from_example_request);
  // An object may list its fields in any order and carry unknown ones such as "x". An array is
  // read by position and needs the exact length: two elements for a three-field record are
  // "invalid length 2", while a fourth is reported as too many. default_value may be left out of
  // an object, but an array must hold its place, if only with null.
  const RequestCase cases[] = {
      {"example object", example, R"({"value_mode":"","target_relative_path":".env","example_env_file_id":"e","x":1})",
       ""},
      {"example array", example, R"(["e",".env","empty"])", ""},
      {"example short", example, R"(["e",".env"])",
       "invalid length 2, expected struct CreateEnvFileFromExampleRequest with 3 elements"},
      {"example long", example, R"(["e",".env","",""])", "invalid length 4, expected fewer elements in array"},
      {"example missing", example, R"({"example_env_file_id":"e","target_relative_path":".env"})",
       "missing field `value_mode`"},
      {"redacted string", redacted, R"(".env")",
       "invalid type: string \".env\", expected struct ExportRedactedEnvFileRequest"},
      {"redacted missing", redacted, R"({"example_env_file_id":"e","target_relative_path":"t","value_mode":""})",
       "missing field `source_env_file_id`"},
      {"existing array", existing, R"(["s",".env.copy"])", ""},
      {"existing short", existing, R"(["s"])",
       "invalid length 1, expected struct CreateEnvFileFromExistingRequest with 2 elements"},
      {"existing number", existing, R"({"source_env_file_id":1,"target_relative_path":"t"})",
       "invalid type: integer `1`, expected a string"},
      {"missing keys null mode", missing, R"({"example_env_file_id":"e","target_env_file_id":"t","value_mode":null})",
       "invalid type: unit value, expected a string"},
      {"missing keys map", missing, R"(5)",
       "invalid type: integer `5`, expected struct AddMissingKeysFromExampleRequest"},
      {"generate without default", generate, R"({"example_env_file_id":"e","target_env_file_id":"t"})", ""},
      {"generate null default", generate, R"(["e","t",null])", ""},
      {"generate array needs default", generate, R"(["e","t"])",
       "invalid length 2, expected struct GenerateFromExampleRequest with 3 elements"},
      {"generate numeric default", generate, R"(["e","t",7])", "invalid type: integer `7`, expected a string"},
  };
  for (const RequestCase& c : cases) {
    EXPECT_EQ(c.read(Json::parse(c.json)), c.message) << c.name;
  }
}

TEST(DerivedRequests, GenerateRequestKeepsTheDefaultValueOrNone) {
  auto given = read_json_value(R"({"example_env_file_id":"e","target_env_file_id":"t","default_value":" x "})",
                               read_generate_from_example_request);
  ASSERT_TRUE(given.ok());
  // The spaces around x survive, so reading a request does not trim the default.
  EXPECT_EQ(given.value().default_value, std::optional<std::string>(" x "));
  auto absent = read_json_value(R"(["e","t",null])", read_generate_from_example_request);
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent.value().example_env_file_id, "e");
  EXPECT_EQ(absent.value().target_env_file_id, "t");
  EXPECT_FALSE(absent.value().default_value.has_value());
}

// The reader's own message is the tail of the text; the command arguments put the names of the
// argument and the command before it.
TEST(DerivedRequests, AnUnreadableRequestIsTheCommandsArgumentError) {
  const InvokePayload payload(
      JsonDocument::parse(R"({"request":{"source_env_file_id":"s"}})", JsonMode::Value).value());
  CommandArgs args("create_env_file_from_existing", payload);
  auto request = args.record("request", read_create_env_file_from_existing_request);
  ASSERT_FALSE(request.ok());
  EXPECT_EQ(app_error_to_string(request.error()),
            "invalid args `request` for command `create_env_file_from_existing`: missing field `target_relative_path`");
}

TEST(ValueMode, TrimsThenComparesExactly) {
  struct Case {
    const char* mode;
    const char* value;  // null: refused
  };
  // Trimming covers Unicode white space, here the no-break space U+00A0 and the ideographic space
  // U+3000. What is left must match exactly, so other letter case or a space inside the word is
  // refused.
  const Case cases[] = {
      {"", ""},
      {"empty", ""},
      {" \t\u00a0empty\u3000", ""},
      {" placeholder ", "CHANGE_ME"},
      {"placeholder", "CHANGE_ME"},
      {"Placeholder", nullptr},
      {"EMPTY", nullptr},
      {"place holder", nullptr},
      {"\xef\xbb\xbf"
       "empty",
       nullptr},  // a byte-order mark is not white space
  };
  for (const Case& c : cases) {
    auto value = value_for_mode(c.mode);
    // The null case has to branch off first, since comparing a std::string with a null char
    // pointer is undefined.
    if (c.value == nullptr) {
      ASSERT_FALSE(value.ok()) << c.mode;
      EXPECT_EQ(app_error_to_string(value.error()), "value mode must be empty or placeholder");
    } else {
      ASSERT_TRUE(value.ok()) << c.mode;
      EXPECT_EQ(value.value(), c.value) << c.mode;
    }
  }
}

}  // namespace
}  // namespace mirovan
