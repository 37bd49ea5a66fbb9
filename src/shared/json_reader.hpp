// JSON reading: text to value, and the one record reader of every request record, stored payload
// and bundle file.
//
// The text's syntax is checked once, whole; the decoders then find each value by scanning the
// checked text, so reading holds nothing per value and costs the text and what the records keep.
// Two modes share the same decoders. Value mode reads command arguments as a map holds them
// (the page's and the driver's invoke messages): object members are visited in byte order of their
// names, the last of a repeated name counting, and errors carry no position, so
// `JsonError::message` is the bare cause. Text mode reads JSON text (snapshot payloads, bundle
// files): members are visited in document order, a named member given twice is refused, anything
// but white space after the value is refused, and the error ends with " at line L column C".
// Nesting deeper than 128 is refused in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/error.hpp"
#include "shared/result.hpp"
#include "shared/text_list.hpp"

namespace mirovan {

using Json = nlohmann::json;

inline constexpr std::size_t kJsonMaxDepth = 128;
inline constexpr std::size_t kJsonNoOffset = static_cast<std::size_t>(-1);

// A reading failure: the cause text and the byte offset in the text where reading stopped
// (kJsonNoOffset in value mode).
struct JsonError {
  std::string message;
  std::size_t offset = kJsonNoOffset;

  // The Json AppError without a position: its text is the bare cause.
  AppError app_error() const { return AppError::json(message); }
  // The Json AppError with " at line L column C" resolved against the text read.
  AppError app_error(std::string_view text) const;
};

// A decoded value or a JsonError; works with MV_TRY / MV_TRY_ASSIGN like Result.
template <class T>
class [[nodiscard]] JsonResult {
 public:
  using value_type = T;
  JsonResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  JsonResult(JsonError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const JsonError& error() const { return std::get<1>(v_); }
  JsonError take_error() { return std::get<1>(std::move(v_)); }
  // As a Result whose error is the Json AppError without a position.
  Result<T> to_result() && {
    if (ok()) return std::move(*this).value();
    return error().app_error();
  }

 private:
  std::variant<T, JsonError> v_;
};

template <>
class [[nodiscard]] JsonResult<void> {
 public:
  JsonResult() = default;
  JsonResult(JsonError error) : e_(std::move(error)) {}
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const JsonError& error() const { return *e_; }
  JsonError take_error() { return std::move(*e_); }

 private:
  std::optional<JsonError> e_;
};

using JsonStatus = JsonResult<void>;

// How a document's objects are read. Text mode: members in document order, a name given twice is
// seen twice (the record reader refuses it) and errors carry positions. Value mode: objects read
// as a map would hold them, members in byte order of their names and the last of a repeated name
// winning, and errors carry no position.
enum class JsonMode : std::uint8_t { Text, Value };

class JsonDocument;
class JsonItems;
class JsonMembers;

// One value of a JsonDocument, found by scanning its checked text when asked: nothing is held
// per value, so reading costs no more memory than the text and what the decoders keep. Valid
// while its document lives and stays in place.
class JsonNode {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, BigUInt, Float, String, Array, Object };

  JsonNode(const JsonDocument* document, std::size_t at) : doc_(document), at_(at) {}

  Kind kind() const;
  bool boolean() const;
  std::int64_t int_value() const;   // Int: every integer in the signed 64-bit range
  std::uint64_t big_value() const;  // BigUInt: integers above the signed 64-bit range
  double float_value() const;       // Float: fractions, exponents, integers beyond 64 bits
  std::string text() const;         // String, escapes decoded
  JsonItems items() const;          // only for an Array
  JsonMembers members() const;      // only for an Object; in document order
  std::size_t start() const;        // first byte of the value; kJsonNoOffset in value mode
  std::size_t end() const;          // last byte of the value; kJsonNoOffset in value mode
  bool value_mode() const;
  // The checked text from the value's first byte to the end of its document: for a reader that
  // scans a large value of a shape it knows in one pass, and reads any other through the nodes.
  std::string_view text_from_here() const;

 private:
  friend class JsonItems;
  friend class JsonMembers;
  friend class JsonDocument;
  const JsonDocument* doc_;
  std::size_t at_;
};

struct JsonMember {
  std::string name;
  std::size_t name_end;  // last byte of the name; kJsonNoOffset in value mode
  JsonNode value;
};

class JsonItems {
 public:
  class iterator {
   public:
    using value_type = JsonNode;
    using difference_type = std::ptrdiff_t;
    iterator(const JsonDocument* document, std::size_t at) : doc_(document), at_(at) {}
    JsonNode operator*() const { return JsonNode(doc_, at_); }
    iterator& operator++();
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const JsonDocument* doc_;
    std::size_t at_;
  };
  explicit JsonItems(const JsonNode& array);
  iterator begin() const { return iterator(doc_, first_); }
  iterator end() const { return iterator(doc_, kJsonNoOffset); }
  std::size_t size() const;

 private:
  const JsonDocument* doc_;
  std::size_t first_;
};

class JsonMembers {
 public:
  class iterator {
   public:
    using value_type = JsonMember;
    using difference_type = std::ptrdiff_t;
    iterator(const JsonDocument* document, std::size_t at) : doc_(document), at_(at) {}
    JsonMember operator*() const;
    iterator& operator++();
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const JsonDocument* doc_;
    std::size_t at_;  // the member's name
  };
  explicit JsonMembers(const JsonNode& object);
  iterator begin() const { return iterator(doc_, first_); }
  iterator end() const { return iterator(doc_, kJsonNoOffset); }

 private:
  const JsonDocument* doc_;
  std::size_t first_;
};

// A JSON text whose syntax has been checked, read through JsonNode views.
class JsonDocument {
 public:
  // Borrows the text, which must outlive the document.
  static JsonResult<JsonDocument> parse(std::string_view text, JsonMode mode);
  // Keeps the text.
  static JsonResult<JsonDocument> parse_owned(std::string text, JsonMode mode);

  JsonNode root() const { return JsonNode(this, root_); }
  // The same text, in the same mode, read from one of its values.
  JsonDocument rooted_at(const JsonNode& node) const;
  std::string_view source() const { return owned_ ? std::string_view(text_) : view_; }
  JsonMode mode() const { return mode_; }

 private:
  JsonDocument() = default;
  std::string text_;
  std::string_view view_;
  bool owned_ = false;
  JsonMode mode_ = JsonMode::Text;
  std::size_t root_ = 0;
};

// Text to value. A name given twice keeps its last value. Syntax errors carry their position.
Result<Json> parse_json_text(std::string_view text);
// A checked text to a value.
Json json_value_of(const JsonNode& node);

// The member `name` of an object as a map holds it (the last of a repeated name), or none for a
// missing member or a node that is not an object.
std::optional<JsonNode> json_member(const JsonNode& node, std::string_view name);

// What a node is, as the error texts name it: "unit value", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string json_found(const JsonNode& node);
// "invalid type: {found}, expected {expected}" located at the node.
JsonError json_invalid_type(const JsonNode& node, std::string_view expected);

// Decoders of the argument and member kinds.
JsonResult<std::string> decode_text(const JsonNode& node);
// Null gives none.
JsonResult<std::optional<std::string>> decode_optional_text(const JsonNode& node);
JsonResult<bool> decode_bool(const JsonNode& node);
JsonResult<std::int64_t> decode_i64(const JsonNode& node);
// A list of texts, held compactly; check_text_list refuses what it refuses, holding nothing.
JsonResult<TextList> decode_text_list(const JsonNode& node);
JsonStatus check_text_list(const JsonNode& node);
// An enumeration: "name" or {"name": null}; gives the index of the name in `names`.
JsonResult<std::size_t> decode_variant_index(const JsonNode& node, std::span<const std::string_view> names);

// An enumeration whose values are declared in the order of `names`.
template <class E>
JsonResult<E> decode_variant(const JsonNode& node, std::span<const std::string_view> names) {
  MV_TRY_ASSIGN(std::size_t index, decode_variant_index(node, names));
  return static_cast<E>(index);
}

// An array whose elements are read by `decode` (node -> JsonResult<T>).
JsonStatus json_expect_sequence(const JsonNode& node);
template <class F>
auto decode_list(const JsonNode& node, F decode)
    -> JsonResult<std::vector<typename std::invoke_result_t<F, const JsonNode&>::value_type>> {
  using T = typename std::invoke_result_t<F, const JsonNode&>::value_type;
  MV_TRY(json_expect_sequence(node));
  std::vector<T> out;
  out.reserve(node.items().size());  // a list grown by doubling would peak at twice its size
  for (const JsonNode item : node.items()) {
    MV_TRY_ASSIGN(T value, decode(item));
    out.push_back(std::move(value));
  }
  return out;
}

// Reads one record into variables bound beforehand, members declared in record order:
//
//   JsonResult<UpdateEnvValueRequest> read_update_env_value_request(const JsonNode& node) {
//     UpdateEnvValueRequest r;
//     MV_TRY(JsonRecordReader("UpdateEnvValueRequest")
//                .text("entry_id", r.entry_id)
//                .text("value", r.value)
//                .read(node));
//     return r;
//   }
class JsonRecordReader {
 public:
  using MemberRead = std::function<JsonStatus(const JsonNode&)>;

  explicit JsonRecordReader(std::string_view record_name) : name_(record_name) { members_.reserve(4); }

  JsonRecordReader& text(std::string_view name, std::string& out);
  // Absent or null gives none (the array form still needs the element).
  JsonRecordReader& optional_text(std::string_view name, std::optional<std::string>& out);
  JsonRecordReader& boolean(std::string_view name, bool& out);
  JsonRecordReader& i64(std::string_view name, std::int64_t& out);
  JsonRecordReader& text_list(std::string_view name, TextList& out);
  // Any member kind: `read` decodes the member's value; an optional member may be absent.
  JsonRecordReader& member(std::string_view name, MemberRead read, bool optional = false);

  // A nested record or other value read by `decode` (node -> JsonResult<T>).
  template <class T, class F>
  JsonRecordReader& record(std::string_view name, T& out, F decode) {
    return member(name, [&out, decode](const JsonNode& node) -> JsonStatus {
      MV_TRY_ASSIGN(out, decode(node));
      return {};
    });
  }
  template <class T, class F>
  JsonRecordReader& list(std::string_view name, std::vector<T>& out, F decode) {
    return member(name, [&out, decode](const JsonNode& node) -> JsonStatus {
      MV_TRY_ASSIGN(out, decode_list(node, decode));
      return {};
    });
  }
  template <class E>
  JsonRecordReader& variant(std::string_view name, E& out, std::span<const std::string_view> names) {
    return member(name, [&out, names](const JsonNode& node) -> JsonStatus {
      MV_TRY_ASSIGN(out, decode_variant<E>(node, names));
      return {};
    });
  }

  // Object form or array form; the first failure ends reading.
  JsonStatus read(const JsonNode& node) const;

 private:
  struct Member {
    std::string_view name;
    MemberRead read;
    bool optional;
  };
  std::string_view name_;
  std::vector<Member> members_;
};

// Value mode: parses the text as a map would hold it and reads it with `decode` (node ->
// JsonResult<T>). A decoding error's message is the bare cause.
template <class F>
auto read_json_value(std::string_view text, F decode) -> std::invoke_result_t<F, const JsonNode&> {
  MV_TRY_ASSIGN(const JsonDocument document, JsonDocument::parse(text, JsonMode::Value));
  return decode(document.root());
}

// Text mode: parses the text and reads it with `decode`; the error is the Json AppError with
// its position.
template <class F>
auto read_json_text(std::string_view text, F decode)
    -> Result<typename std::invoke_result_t<F, const JsonNode&>::value_type> {
  auto document = JsonDocument::parse(text, JsonMode::Text);
  if (!document.ok()) return document.error().app_error(text);
  auto decoded = decode(document.value().root());
  if (!decoded.ok()) return decoded.error().app_error(text);
  return std::move(decoded).value();
}

}  // namespace mirovan
