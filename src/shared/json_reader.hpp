// JSON reading: text to value, and the one record reader of every request record, stored payload
// and bundle file.
//
// Two modes share the same decoders. Value mode reads an already-parsed `Json` (command
// arguments): object members are visited in byte order of their names and errors carry no
// position, so `JsonError::message` is the bare cause. Text mode reads JSON text (snapshot
// payloads, bundle files): members are visited in document order, a named member given twice is
// refused, anything but white space after the value is refused, and the error ends with
// " at line L column C". Nesting deeper than 128 is refused in both.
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

struct JsonMember;

// One JSON value as the decoders see it. Objects keep every member in the order met (in text
// mode a name may appear twice). Offsets are byte offsets in the text, kJsonNoOffset in value mode.
struct JsonNode {
  enum class Kind : std::uint8_t { Null, Bool, Int, BigUInt, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Int: every integer in the signed 64-bit range
  std::uint64_t big_value = 0;   // BigUInt: integers above the signed 64-bit range
  double float_value = 0;        // Float: fractions, exponents, integers beyond 64 bits
  std::string text;
  std::vector<JsonNode> items;
  std::vector<JsonMember> members;
  std::size_t start = kJsonNoOffset;  // first byte of the value
  std::size_t end = kJsonNoOffset;    // last byte of the value
};

struct JsonMember {
  std::string name;
  std::size_t name_end = kJsonNoOffset;
  JsonNode value;
};

// Text to value. A name given twice keeps its last value. Syntax errors carry their position.
Result<Json> parse_json_text(std::string_view text);
// Text to a node tree with offsets, every member kept (text mode).
JsonResult<JsonNode> parse_json_node(std::string_view text);
// An already-parsed value to a node tree (value mode).
JsonResult<JsonNode> json_node_from_value(const Json& value);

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
JsonResult<std::vector<std::string>> decode_text_list(const JsonNode& node);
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
  out.reserve(node.items.size());
  for (const JsonNode& item : node.items) {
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

  explicit JsonRecordReader(std::string_view record_name) : name_(record_name) {}

  JsonRecordReader& text(std::string_view name, std::string& out);
  // Absent or null gives none (the array form still needs the element).
  JsonRecordReader& optional_text(std::string_view name, std::optional<std::string>& out);
  JsonRecordReader& boolean(std::string_view name, bool& out);
  JsonRecordReader& i64(std::string_view name, std::int64_t& out);
  JsonRecordReader& text_list(std::string_view name, std::vector<std::string>& out);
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

// Value mode: reads an already-parsed value with `decode` (node -> JsonResult<T>).
// The error's message is the bare cause.
template <class F>
auto read_json_value(const Json& value, F decode) -> std::invoke_result_t<F, const JsonNode&> {
  MV_TRY_ASSIGN(JsonNode node, json_node_from_value(value));
  return decode(node);
}

// Text mode: parses the text and reads it with `decode`; the error is the Json AppError with
// its position.
template <class F>
auto read_json_text(std::string_view text, F decode)
    -> Result<typename std::invoke_result_t<F, const JsonNode&>::value_type> {
  auto node = parse_json_node(text);
  if (!node.ok()) return node.error().app_error(text);
  auto decoded = decode(node.value());
  if (!decoded.ok()) return decoded.error().app_error(text);
  return std::move(decoded).value();
}

}  // namespace mirovan
