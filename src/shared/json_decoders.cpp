// Decoders of the argument and member kinds, lists of texts among them.
#include <optional>

#include "shared/json_reader.hpp"
#include "shared/json_syntax.hpp"

namespace mirovan {

using json_detail::error_at;
using json_detail::one_of;

JsonResult<std::string> decode_text(const JsonNode& node) {
  if (node.kind() != JsonNode::Kind::String) return json_invalid_type(node, "a string");
  return node.text();
}

// A null gives an empty optional, while `""` gives an optional that holds an empty text, so the
// two stay distinct.
JsonResult<std::optional<std::string>> decode_optional_text(const JsonNode& node) {
  const JsonNode::Kind kind = node.kind();
  if (kind == JsonNode::Kind::Null) return std::optional<std::string>();
  if (kind != JsonNode::Kind::String) return json_invalid_type(node, "a string");
  return std::optional<std::string>(node.text());
}

JsonResult<bool> decode_bool(const JsonNode& node) {
  if (node.kind() != JsonNode::Kind::Bool) return json_invalid_type(node, "a boolean");
  return node.boolean();
}

JsonResult<std::int64_t> decode_i64(const JsonNode& node) {
  const JsonNode::Kind kind = node.kind();
  if (kind == JsonNode::Kind::Int) return node.int_value();
  // An integer above the i64 range still has the right type, so it is called an invalid value; a
  // float such as 1.5 falls through to the type error.
  if (kind == JsonNode::Kind::BigUInt)
    return error_at("invalid value: " + json_found(node) + ", expected i64", node.end());
  return json_invalid_type(node, "i64");
}

JsonStatus json_expect_sequence(const JsonNode& node) {
  if (node.kind() != JsonNode::Kind::Array) return json_invalid_type(node, "a sequence");
  return {};
}

JsonStatus check_text_list(const JsonNode& node) {
  MV_TRY(json_expect_sequence(node));
  for (const JsonNode item : node.items()) {
    if (item.kind() != JsonNode::Kind::String) return json_invalid_type(item, "a string");
  }
  return {};
}

JsonResult<TextList> decode_text_list(const JsonNode& node) {
  // All items are checked before any text is decoded, so the loop below needs no kind test and a
  // bad item costs no allocation for the list.
  MV_TRY(check_text_list(node));
  TextList list;
  // The size comes from a walk over the items, not from a stored count.
  list.reserve(node.items().size(), 0);
  for (const JsonNode item : node.items()) list.push_back(item.text());
  return list;
}

JsonResult<std::size_t> decode_variant_index(const JsonNode& node, std::span<const std::string_view> names) {
  std::string name;
  std::size_t name_offset = node.end();
  std::optional<JsonNode> inner;
  const JsonNode::Kind kind = node.kind();
  if (kind == JsonNode::Kind::String) {
    name = node.text();
  } else if (kind == JsonNode::Kind::Object) {
    // One key: in value mode a repeated name is one key holding its last value.
    std::size_t keys = 0;
    for (const JsonMember& member : node.members()) {
      // In text mode any second key fails, even a repeated one. In value mode `{"a":1,"a":null}`
      // passes with null as the value, while `{"a":null,"b":null}` sets keys to 2 and fails.
      if (keys > 0 && (!node.value_mode() || member.name != name)) {
        keys = 2;
        break;
      }
      keys = 1;
      name = member.name;
      name_offset = member.name_end;
      inner = member.value;
    }
    if (keys != 1) return error_at("invalid value: map, expected map with a single key", node.start());
  } else {
    return json_invalid_type(node, "string or map");
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (name != names[k]) continue;
    // A variant carries no data: `{"a":null}` equals `"a"`, and any other value is refused. The
    // name is matched first, so an unknown name is reported ahead of a bad value.
    if (inner.has_value() && inner->kind() != JsonNode::Kind::Null) return json_invalid_type(*inner, "unit");
    return k;
  }
  return error_at("unknown variant `" + name + "`, expected " + one_of(names), name_offset);
}

}  // namespace mirovan
