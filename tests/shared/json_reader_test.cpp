/*
 * Checks JSON decoding in two modes: value mode, whose errors carry only a cause, and text mode,
 * whose errors also give line and column. Sample records are read by small functions built on
 * JsonRecordReader, and their results are flattened into one string so that tables can compare
 * successes and failures alike. Value cases go from parsed JSON through a dump back into the
 * reader; text cases go in as written. Later tests bound nesting depth and peak memory, and pin
 * how repeated names are treated in each mode.
 */
#include "shared/json_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "support/peak_memory.hpp"

namespace mirovan {
namespace {

// Example records shaped like the command requests and stored payloads.
enum class TargetKind { Folder, EnvFile, Auto };
// Must keep the order of the enumerators, because show_kind uses the enum value as an index into
// this array.
constexpr std::array<std::string_view, 3> kTargetKindNames = {"folder", "env_file", "auto"};

struct Target {
  std::string path;
  TargetKind kind = TargetKind::Auto;
};
// A record within a record: target can itself arrive as an object or as an array.
struct CreateRequest {
  Target target;
  std::string passphrase;
  bool trust_device = false;
};
struct UpdateRequest {
  std::string entry_id, value;
};
struct DeleteRequest {
  std::string entry_id;
};
struct Item {
  std::string entry_id;
  std::int64_t new_line_number = 0;
};
struct ReorderRequest {
  std::string env_file_id;
  std::vector<Item> items;
};
// default_value is empty both when the member is absent and when it is null; the decoded record
// does not tell these apart.
struct GenerateRequest {
  std::string example_env_file_id, target_env_file_id;
  std::optional<std::string> default_value;
};
struct WriteRequest {
  std::string env_file_id;
  TextList entry_ids;
};

// The name given to JsonRecordReader appears in error texts, as in "expected struct ImportTarget",
// and need not match the C++ type. A failed read leaves through MV_TRY, so r is returned only
// after a complete read.
JsonResult<Target> read_target(const JsonNode& node) {
  Target r;
  MV_TRY(JsonRecordReader("ImportTarget").text("path", r.path).variant("kind", r.kind, kTargetKindNames).read(node));
  return r;
}
// The order of the calls fixes the positions in the array form: [["/p","env_file"],"pw",false]
// fills target, passphrase and trust_device in turn. Reordering them would change which arrays are
// accepted, while the object form would still match by name.
JsonResult<CreateRequest> read_create(const JsonNode& node) {
  CreateRequest r;
  MV_TRY(JsonRecordReader("CreateWorkspaceAndImportRequest")
             .record("target", r.target, read_target)
             .text("passphrase", r.passphrase)
             .boolean("trust_device", r.trust_device)
             .read(node));
  return r;
}
// Both members are required. {"entry_id":"e1"} fails with a missing field, while an unknown extra
// member such as "note" is skipped in the object form.
JsonResult<UpdateRequest> read_update(const JsonNode& node) {
  UpdateRequest r;
  MV_TRY(JsonRecordReader("UpdateEnvValueRequest").text("entry_id", r.entry_id).text("value", r.value).read(node));
  return r;
}
// With a single member the length error says "1 element", where the other records say "elements".
JsonResult<DeleteRequest> read_delete(const JsonNode& node) {
  DeleteRequest r;
  MV_TRY(JsonRecordReader("DeleteEnvEntryRequest").text("entry_id", r.entry_id).read(node));
  return r;
}
JsonResult<Item> read_item(const JsonNode& node) {
  Item r;
  MV_TRY(JsonRecordReader("ReorderItem")
             .text("entry_id", r.entry_id)
             .i64("new_line_number", r.new_line_number)
             .read(node));
  return r;
}
// The elements of items go through read_item, so one list may mix forms:
// {"entry_id":"a","new_line_number":2} and ["b",-3] decode side by side. An error in an element
// becomes the error of the whole record.
JsonResult<ReorderRequest> read_reorder(const JsonNode& node) {
  ReorderRequest r;
  MV_TRY(JsonRecordReader("ReorderEnvEntriesRequest")
             .text("env_file_id", r.env_file_id)
             .list("items", r.items, read_item)
             .read(node));
  return r;
}
// Optional applies to the object form only. In the array form the third place must be present, if
// only as null: ["x","t",null] decodes, but ["x","t"] fails with invalid length 2.
JsonResult<GenerateRequest> read_generate(const JsonNode& node) {
  GenerateRequest r;
  MV_TRY(JsonRecordReader("GenerateFromExampleRequest")
             .text("example_env_file_id", r.example_env_file_id)
             .text("target_env_file_id", r.target_env_file_id)
             .optional_text("default_value", r.default_value)
             .read(node));
  return r;
}
JsonResult<WriteRequest> read_write(const JsonNode& node) {
  WriteRequest r;
  MV_TRY(JsonRecordReader("WriteEnvFileRequest")
             .text("env_file_id", r.env_file_id)
             .text_list("entry_ids", r.entry_ids)
             .read(node));
  return r;
}

// Each decoder's outcome as one text: the decoded value, or "error: " and the cause.
template <class T, class F>
std::string outcome(const Json& value, F decode, std::function<std::string(const T&)> show) {
  // The value is dumped to text first because the reader takes text. The dump writes object
  // members sorted by name, whatever order the case used, and this decides which of several errors
  // is met first.
  auto r = read_json_value(value.dump(), decode);
  if (!r.ok()) return "error: " + r.error().message;
  return show(r.value());
}

std::string show_kind(TargetKind k) { return std::string(kTargetKindNames[static_cast<std::size_t>(k)]); }
// The separator follows each element instead of standing between them, so an empty list gives "[]"
// while a list of one empty text gives "[;]".
std::string show_list(const TextList& v) {
  std::string s = "[";
  for (const std::string_view e : v) s.append(e).append(";");
  return s + "]";
}

using Decoder = std::function<std::string(const Json&)>;
const Decoder kText = [](const Json& v) { return outcome<std::string>(v, decode_text, [](auto& s) { return s; }); };
const Decoder kTextList = [](const Json& v) { return outcome<TextList>(v, decode_text_list, show_list); };
const Decoder kI64 = [](const Json& v) {
  return outcome<std::int64_t>(v, decode_i64, [](auto& n) { return std::to_string(n); });
};
// The lambda binds the name table, since outcome calls a decoder with nothing but the node.
const Decoder kKind = [](const Json& v) {
  return outcome<TargetKind>(
      v, [](const JsonNode& n) { return decode_variant<TargetKind>(n, kTargetKindNames); }, show_kind);
};
const Decoder kTarget = [](const Json& v) {
  return outcome<Target>(v, read_target, [](auto& t) { return t.path + "|" + show_kind(t.kind); });
};
const Decoder kCreate = [](const Json& v) {
  return outcome<CreateRequest>(v, read_create, [](auto& r) {
    return r.target.path + "|" + show_kind(r.target.kind) + "|" + r.passphrase + "|" +
           (r.trust_device ? "true" : "false");
  });
};
const Decoder kUpdate = [](const Json& v) {
  return outcome<UpdateRequest>(v, read_update, [](auto& r) { return r.entry_id + "|" + r.value; });
};
const Decoder kDelete = [](const Json& v) {
  return outcome<DeleteRequest>(v, read_delete, [](auto& r) { return r.entry_id; });
};
const Decoder kReorder = [](const Json& v) {
  return outcome<ReorderRequest>(v, read_reorder, [](auto& r) {
    std::string s = r.env_file_id;
    for (const auto& i : r.items) s += "|" + i.entry_id + "@" + std::to_string(i.new_line_number);
    return s;
  });
};
const Decoder kGenerate = [](const Json& v) {
  return outcome<GenerateRequest>(v, read_generate, [](auto& r) {
    return r.example_env_file_id + "|" + r.target_env_file_id + "|" + r.default_value.value_or("<none>");
  });
};
const Decoder kWrite = [](const Json& v) {
  return outcome<WriteRequest>(v, read_write, [](auto& r) { return r.env_file_id + "|" + show_list(r.entry_ids); });
};

// Points at a decoder instead of holding a copy; the decoders are constants at namespace scope and
// outlive the table.
struct Case {
  const Decoder* decoder;
  const char* input;
  const char* expected;
};

// Members are checked in name order, and missing ones are reported only after those present have
// been read. So {"value":5} complains about the integer and not about the absent entry_id, and in
// {"trust_device":"true","passphrase":1} the passphrase is reported first. Integers must be
// written without a fraction: 2.0 is a wrong type, while 9223372036854775808, one above the
// largest i64, is an invalid value.
TEST(JsonValueReader, DecodesEveryKindWithTheExactCauseTexts) {
  const Case cases[] = {
      // text
      {&kText, R"("p1")", "p1"},
      {&kText, R"("  spaced  ")", "  spaced  "},
      {&kText, "5", "error: invalid type: integer `5`, expected a string"},
      {&kText, "null", "error: invalid type: unit value, expected a string"},
      {&kText, "true", "error: invalid type: boolean `true`, expected a string"},
      {&kText, "[]", "error: invalid type: sequence, expected a string"},
      {&kText, "{}", "error: invalid type: map, expected a string"},
      {&kText, "-1.5", "error: invalid type: floating point `-1.5`, expected a string"},
      // list of texts
      {&kTextList, R"(["a","b"])", "[a;b;]"},
      {&kTextList, "[]", "[]"},
      {&kTextList, R"("a")", "error: invalid type: string \"a\", expected a sequence"},
      {&kTextList, R"({"a":1})", "error: invalid type: map, expected a sequence"},
      {&kTextList, R"(["a",1])", "error: invalid type: integer `1`, expected a string"},
      // record, object and array form
      {&kUpdate, R"({"entry_id":"e1","value":"new"})", "e1|new"},
      {&kUpdate, R"(["e1","new"])", "e1|new"},
      {&kUpdate, R"({"entry_id":"e1","value":"v","note":1})", "e1|v"},
      {&kUpdate, R"({"entry_id":"e1"})", "error: missing field `value`"},
      {&kUpdate, R"({})", "error: missing field `entry_id`"},
      {&kUpdate, R"(["e1"])", "error: invalid length 1, expected struct UpdateEnvValueRequest with 2 elements"},
      {&kUpdate, R"([])", "error: invalid length 0, expected struct UpdateEnvValueRequest with 2 elements"},
      {&kUpdate, R"(["e1","v","x"])", "error: invalid length 3, expected fewer elements in array"},
      {&kUpdate, R"(["e1","v","x","y"])", "error: invalid length 4, expected fewer elements in array"},
      {&kUpdate, R"([5])", "error: invalid type: integer `5`, expected a string"},
      {&kUpdate, R"("e1")", "error: invalid type: string \"e1\", expected struct UpdateEnvValueRequest"},
      {&kUpdate, "null", "error: invalid type: unit value, expected struct UpdateEnvValueRequest"},
      {&kDelete, R"([])", "error: invalid length 0, expected struct DeleteEnvEntryRequest with 1 element"},
      {&kDelete, R"(["e1"])", "e1"},
      // a type error beside a missing member; several bad members: the first by name is reported
      {&kUpdate, R"({"value":5})", "error: invalid type: integer `5`, expected a string"},
      {&kUpdate, R"({"value":5,"entry_id":true})", "error: invalid type: boolean `true`, expected a string"},
      {&kCreate, R"({"trust_device":"true","passphrase":1})", "error: invalid type: integer `1`, expected a string"},
      {&kCreate, R"({"trust_device":"true","passphrase":"pw","target":["/p","folder"]})",
       "error: invalid type: string \"true\", expected a boolean"},
      {&kCreate, R"({"target":{"path":"/p","kind":"auto"},"passphrase":"pw","trust_device":true})", "/p|auto|pw|true"},
      {&kCreate, R"([["/p","env_file"],"pw",false])", "/p|env_file|pw|false"},
      {&kCreate, R"({"target":{"path":"/p"},"passphrase":"pw","trust_device":true})", "error: missing field `kind`"},
      // nested lists of records, integers
      {&kReorder, R"({"env_file_id":"f","items":[{"entry_id":"a","new_line_number":2},["b",-3]]})", "f|a@2|b@-3"},
      {&kReorder, R"({"env_file_id":"f","items":{}})", "error: invalid type: map, expected a sequence"},
      {&kReorder, R"({"env_file_id":"f","items":["a"]})",
       "error: invalid type: string \"a\", expected struct ReorderItem"},
      {&kI64, "2", "2"},
      {&kI64, "2.0", "error: invalid type: floating point `2.0`, expected i64"},
      {&kI64, "2.5", "error: invalid type: floating point `2.5`, expected i64"},
      {&kI64, "9223372036854775807", "9223372036854775807"},
      {&kI64, "9223372036854775808", "error: invalid value: integer `9223372036854775808`, expected i64"},
      {&kI64, "-9223372036854775808", "-9223372036854775808"},
      {&kI64, R"("1")", "error: invalid type: string \"1\", expected i64"},
      {&kI64, "true", "error: invalid type: boolean `true`, expected i64"},
      // optional text
      {&kGenerate, R"({"example_env_file_id":"x","target_env_file_id":"t"})", "x|t|<none>"},
      {&kGenerate, R"({"example_env_file_id":"x","target_env_file_id":"t","default_value":null})", "x|t|<none>"},
      {&kGenerate, R"({"example_env_file_id":"x","target_env_file_id":"t","default_value":"d"})", "x|t|d"},
      {&kGenerate, R"(["x","t",null])", "x|t|<none>"},
      {&kGenerate, R"(["x","t"])",
       "error: invalid length 2, expected struct GenerateFromExampleRequest with 3 elements"},
      {&kGenerate, R"({"example_env_file_id":"x","target_env_file_id":"t","default_value":3})",
       "error: invalid type: integer `3`, expected a string"},
      {&kWrite, R"({"env_file_id":"f","entry_ids":[]})", "f|[]"},
      {&kWrite, R"({"env_file_id":"f","entry_ids":"e"})", "error: invalid type: string \"e\", expected a sequence"},
      // enumeration forms
      {&kKind, R"("folder")", "folder"},
      {&kKind, R"({"folder":null})", "folder"},
      {&kKind, R"({"env_file":null})", "env_file"},
      {&kKind, R"("dir")", "error: unknown variant `dir`, expected one of `folder`, `env_file`, `auto`"},
      {&kKind, R"("Folder")", "error: unknown variant `Folder`, expected one of `folder`, `env_file`, `auto`"},
      {&kKind, R"({"dir":null})", "error: unknown variant `dir`, expected one of `folder`, `env_file`, `auto`"},
      {&kKind, R"({"folder":1})", "error: invalid type: integer `1`, expected unit"},
      {&kKind, R"({})", "error: invalid value: map, expected map with a single key"},
      {&kKind, R"({"folder":null,"auto":null})", "error: invalid value: map, expected map with a single key"},
      {&kKind, "1", "error: invalid type: integer `1`, expected string or map"},
      {&kKind, R"(["folder"])", "error: invalid type: sequence, expected string or map"},
      {&kTarget, R"(["/p",{"auto":null}])", "/p|auto"},
      {&kTarget, R"("/some/path")", "error: invalid type: string \"/some/path\", expected struct ImportTarget"},
      {&kTarget, R"({"path":"/p","kind":"dir"})",
       "error: unknown variant `dir`, expected one of `folder`, `env_file`, `auto`"},
  };
  // The input is printed with a failure because many rows share the same decoder and expected
  // text.
  for (const Case& c : cases) {
    EXPECT_EQ((*c.decoder)(Json::parse(c.input)), c.expected) << c.input;
  }
}

TEST(JsonValueReader, ErrorsCarryNoPositionSoTheAppErrorTextIsTheCause) {
  auto r = read_json_value(R"({"entry_id":"e1"})", read_update);
  ASSERT_FALSE(r.ok());
  // Converting to a plain result consumes the JSON result, hence the move. The AppError text must
  // end after the cause, with no "at line" suffix.
  const AppError error = std::move(r).to_result().error();
  EXPECT_EQ(error.kind, ErrorKind::Json);
  EXPECT_EQ(error.text, "missing field `value`");
}

TEST(JsonValueReader, FoundStringsAreQuotedWithTheirSpecialCharactersEscaped) {
  EXPECT_EQ(kI64(Json("a\"b\\c\nd\x01")), "error: invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected i64");
}

// Text mode.
std::string text_outcome(std::string_view text) {
  auto r = read_json_text(text, read_reorder);
  if (!r.ok()) return "error: " + app_error_to_string(r.error());
  std::string s = r.value().env_file_id;
  for (const auto& i : r.value().items) s += "|" + i.entry_id + "@" + std::to_string(i.new_line_number);
  return s;
}

// Columns count from 1, restart after a line feed, and name the byte where reading stopped. A
// repeated name is reported at its closing quote, column 43 in the second case; a missing field at
// the closing brace, column 19; and an early end one past the last byte, so 19 bytes of text give
// column 20. Unlike value mode, a record read from text refuses a repeated known name.
TEST(JsonTextReader, ReadsRecordsAndReportsWhereReadingStopped) {
  struct TextCase {
    const char* text;
    const char* expected;
  };
  const TextCase cases[] = {
      {" {\"items\":[[\"a\",1]],\"env_file_id\":\"f\",\"extra\":{\"deep\":[1,2,{}]}}\n\t", "f|a@1"},
      {R"({"env_file_id":"f","items":[],"env_file_id":"g"})",
       "error: json error: duplicate field `env_file_id` at line 1 column 43"},
      {"{\"env_file_id\":\"f\",\n\"items\":[]} x", "error: json error: trailing characters at line 2 column 13"},
      {"{\"env_file_id\":\"f\",\n\"items\":[{\"entry_id\":\"a\",\"new_line_number\":1.0}]}",
       "error: json error: invalid type: floating point `1.0`, expected i64 at line 2 column 46"},
      {"{\"env_file_id\":\"f\"}", "error: json error: missing field `items` at line 1 column 19"},
      {"[\"f\",[],3]", "error: json error: invalid length 3, expected fewer elements in array at line 1 column 10"},
      {"", "error: json error: EOF while parsing a value at line 1 column 1"},
      {"{\"env_file_id\":\"f\",", "error: json error: EOF while parsing an object at line 1 column 20"},
      {"{\"env_file_id\" \"f\"}", "error: json error: expected `:` at line 1 column 16"},
      {"{env_file_id:1}", "error: json error: key must be a string at line 1 column 2"},
      {"[\"f\",[] 1]", "error: json error: expected `,` or `]` at line 1 column 9"},
      {"[\"f\",[],]", "error: json error: trailing comma at line 1 column 9"},
      {"[\"f\\x\",[]]", "error: json error: invalid escape at line 1 column 5"},
      {"[01]", "error: json error: invalid number at line 1 column 3"},
      {"[tru]", "error: json error: expected ident at line 1 column 5"},
      {"[\"a\nb\"]",
       "error: json error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[@]", "error: json error: expected value at line 1 column 2"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(text_outcome(c.text), c.expected) << c.text;
}

TEST(JsonTextReader, DecodesEscapesAndKeepsTheLastOfARepeatedNameInAPlainValue) {
  // Without a record there is no duplicate check: the second "a" replaces the string with 2. The
  // string is therefore decoded again on its own below to look at its escapes.
  auto value = parse_json_text(R"({"a":"q\"\\\/\b\f\n\r\t\u00e9\ud83d\udd11","a":2,"b":[1,-2,2.5]})");
  ASSERT_TRUE(value.ok()) << value.error().text;
  EXPECT_EQ(value.value()["a"], 2);
  auto first = parse_json_text(R"("q\"\\\/\b\f\n\r\t\u00e9\ud83d\udd11")");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().get<std::string>(), "q\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x94\x91");
  // Half of a surrogate pair names no character, and 0xFF cannot occur in UTF-8, so both texts
  // must be refused rather than repaired.
  EXPECT_FALSE(parse_json_text(R"("\ud83d")").ok());
  EXPECT_FALSE(parse_json_text("\"\xFF\"").ok());
}

// For example, depth 2 with square brackets gives "[[]]"; the innermost list is empty, so depth
// equals the number of opening brackets.
std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

// The limit is inclusive: 128 open brackets pass, and the error for 129 points at column 129, the
// bracket that goes one too deep.
TEST(JsonTextReader, RefusesNestingDeeperThan128WithoutExhaustingTheStack) {
  EXPECT_TRUE(parse_json_text(nested(128, '[', ']')).ok());
  auto too_deep = parse_json_text(nested(129, '[', ']'));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().text, "recursion limit exceeded at line 1 column 129");

  // Each round opens an object and a list, 200,000 levels in total, and none is closed. Getting
  // the limit error instead of an end-of-text error shows that reading stops at the limit and does
  // not descend first.
  std::string hostile;
  for (int k = 0; k < 100000; ++k) hostile += "{\"a\":[";
  auto bundle = read_json_text(hostile, read_update);
  ASSERT_FALSE(bundle.ok());
  EXPECT_EQ(bundle.error().text.rfind("recursion limit exceeded", 0), 0u) << bundle.error().text;

  // An ignored member deep inside a record is refused the same way.
  const std::string ignored = R"({"entry_id":"e","value":"v","x":)" + nested(200, '[', ']') + "}";
  auto r = read_json_text(ignored, read_update);
  ASSERT_FALSE(r.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the position open.
  EXPECT_EQ(r.error().text.rfind("recursion limit exceeded", 0), 0u);
}

TEST(JsonValueReader, RefusesAParsedValueNestedDeeperThan128) {
  // The starting array is already one level, so 129 wraps make 130. Decoding as text would also
  // fail on the type, so the expected message shows that the depth error takes precedence.
  Json deep = Json::array();
  for (int k = 0; k < 129; ++k) deep = Json::array({std::move(deep)});
  auto r = read_json_value(deep.dump(), decode_text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace mirovan

namespace mirovan {
namespace {

using testing::kMiB;
using testing::peak_growth;

// `count` copies of `item` joined by commas, built at its final size.
std::string repeated(std::string_view item, std::size_t count) {
  // The reservation allows a comma for each item, one more than is written, so appending never
  // reallocates.
  std::string out;
  out.reserve(count * (item.size() + 1));
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) out += ',';
    out += item;
  }
  return out;
}

// The limit grows with the text, so it fails if the reader keeps a node per ignored element. For
// the numbers case the text is about 24 MB and the limit about 48 MB plus 16 MiB; even 16 bytes
// for each of the 12,000,000 items would take 192 MB.
TEST(JsonTextReader, MemoryStaysWithinASmallMultipleOfTheTextWhateverItHolds) {
  struct Case {
    const char* name;
    std::string junk;  // an ignored member's value
  };
  constexpr std::size_t kItems = 12'000'000;
  const Case cases[] = {
      {"numbers", "[" + repeated("0", kItems) + "]"},
      {"empty lists", "[" + repeated("[]", kItems) + "]"},
      {"empty objects", "[" + repeated("{}", kItems) + "]"},
      {"members", "{" + repeated("\"k\":1", kItems / 2) + "}"},
      {"escaped strings", "[" + repeated("\"\\n\"", kItems / 2) + "]"},
  };
  for (const Case& c : cases) {
    // The large member stands between the two required ones, so the reader has to pass over it to
    // reach value. The text is built before measuring starts, which keeps it out of the measured
    // growth.
    const std::string text = R"({"entry_id":"e","junk":)" + c.junk + R"(,"value":"v"})";
    std::size_t growth = 0;
    growth = peak_growth([&] {
      auto r = read_json_text(text, read_update);
      // A failed assertion returns from the lambda only, so the memory check after it still runs.
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text;
      EXPECT_EQ(r.value().value, "v");
    });
    EXPECT_LT(growth, 2 * text.size() + 16 * kMiB) << c.name << ": " << text.size() << " bytes";
  }
}

TEST(JsonTextReader, ALargeStringCostsItsDecodedCopyAndNoMore) {
  std::string text = R"({"entry_id":"e","value":")";
  // Room for the payload and the two closing characters is reserved up front, so appending 64 MiB
  // does not regrow the string.
  text.reserve(text.size() + 64 * kMiB + 2);
  text.append(64 * kMiB, 'x');
  text += "\"}";
  const std::size_t growth = peak_growth([&] {
    auto r = read_json_text(text, read_update);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().value.size(), 64 * kMiB);
  });
  // Comes to roughly 144 MiB for a 64 MiB string: one decoded copy fits easily, three at once
  // would not.
  EXPECT_LT(growth, 2 * text.size() + 16 * kMiB);
}

// The first "value" is an integer and would fail as text, so success shows that a replaced value
// is not type-checked.
TEST(JsonValueReader, ReadsAMapsLastValueOfARepeatedNameInByteOrder) {
  // The text reads as a map holds it: like the text of the value parsed into a map.
  const char* const text = R"({"value":1,"entry_id":"e","value":"v2"})";
  auto parsed = read_json_value(Json::parse(text).dump(), read_update);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().value, "v2");
  // This path hands the repeated name to the reader itself, whereas Json::parse above had already
  // dropped the first one.
  auto document = JsonDocument::parse(text, JsonMode::Value);
  ASSERT_TRUE(document.ok());
  auto read = read_update(document.value().root());
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read.value().value, "v2");
  // Errors come in byte order of the names, as from a map, with no position.
  auto both_bad = JsonDocument::parse(R"({"value":5,"entry_id":6})", JsonMode::Value);
  // The text has value first, yet the error must be about entry_id, hence integer 6 and not 5.
  auto error = read_update(both_bad.value().root());
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().message, "invalid type: integer `6`, expected a string");
  EXPECT_EQ(error.error().offset, kJsonNoOffset);
}

}  // namespace
}  // namespace mirovan
