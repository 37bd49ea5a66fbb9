// The value reader: nodes found by scanning the checked text when asked, and whole values.
#include "shared/json_reader.hpp"
#include "shared/json_syntax.hpp"

namespace mirovan {

using namespace json_detail;

namespace {

bool in_value_mode(const JsonDocument* doc) { return doc->mode() == JsonMode::Value; }

}  // namespace

// The first byte settles every kind but the numbers, whose literal has to be decoded in full to
// tell Int, BigUInt and Float apart.
JsonNode::Kind JsonNode::kind() const {
  const std::string_view s = doc_->source();
  switch (s[at_]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: return decode_number_at(s, at_).kind;
  }
}

bool JsonNode::boolean() const { return doc_->source()[at_] == 't'; }
std::int64_t JsonNode::int_value() const { return decode_number_at(doc_->source(), at_).int_value; }
std::uint64_t JsonNode::big_value() const { return decode_number_at(doc_->source(), at_).big_value; }
double JsonNode::float_value() const { return decode_number_at(doc_->source(), at_).float_value; }
std::string JsonNode::text() const { return decode_string_at(doc_->source(), at_); }
JsonItems JsonNode::items() const { return JsonItems(*this); }
JsonMembers JsonNode::members() const { return JsonMembers(*this); }
bool JsonNode::value_mode() const { return in_value_mode(doc_); }

std::size_t JsonNode::start() const { return value_mode() ? kJsonNoOffset : at_; }

std::string_view JsonNode::text_from_here() const { return doc_->source().substr(at_); }

// The offset of the value's last byte, not one past it: `true` starting at 5 ends at 8. A
// container is scanned to its closing bracket for this.
std::size_t JsonNode::end() const { return value_mode() ? kJsonNoOffset : skip_value_at(doc_->source(), at_) - 1; }

JsonItems::JsonItems(const JsonNode& array) : doc_(array.doc_), first_(element_after(doc_->source(), array.at_ + 1)) {}

// Counting scans the text of every element, so keep the result instead of calling this in a loop
// condition.
std::size_t JsonItems::size() const {
  std::size_t count = 0;
  for (auto it = begin(); it != end(); ++it) ++count;
  return count;
}

JsonItems::iterator& JsonItems::iterator::operator++() {
  at_ = next_element(doc_->source(), at_);
  return *this;
}

JsonMembers::JsonMembers(const JsonNode& object)
    : doc_(object.doc_), first_(element_after(doc_->source(), object.at_ + 1)) {}

JsonMember JsonMembers::iterator::operator*() const {
  const std::string_view s = doc_->source();
  const std::size_t name_end = skip_string_at(s, at_) - 1;
  return JsonMember{decode_string_at(s, at_), in_value_mode(doc_) ? kJsonNoOffset : name_end,
                    JsonNode(doc_, member_value_at(s, at_))};
}

// The iterator stands on a member's name, so the step goes from the name to its value and from
// there past the value to the next name.
JsonMembers::iterator& JsonMembers::iterator::operator++() {
  at_ = next_element(doc_->source(), member_value_at(doc_->source(), at_));
  return *this;
}

// Nothing is moved into the document here, unlike in parse_owned, so the text behind the view has
// to stay alive while the document or its nodes are read.
JsonResult<JsonDocument> JsonDocument::parse(std::string_view text, JsonMode mode) {
  MV_TRY(check_document(text));
  JsonDocument document;
  document.view_ = text;
  document.mode_ = mode;
  document.root_ = skip_space_at(text, 0);
  return document;
}

JsonResult<JsonDocument> JsonDocument::parse_owned(std::string text, JsonMode mode) {
  MV_TRY(check_document(text));
  JsonDocument document;
  // Taken before the move below, which leaves `text` unusable. Being an offset and not a pointer,
  // it stays right wherever the bytes end up.
  document.root_ = skip_space_at(text, 0);
  document.text_ = std::move(text);
  document.owned_ = true;
  document.mode_ = mode;
  return document;
}

// The copy has the same text, so the node's offset means the same place in it. The node has to
// come from this document or from one with identical text.
JsonDocument JsonDocument::rooted_at(const JsonNode& node) const {
  JsonDocument document = *this;
  document.root_ = node.at_;
  return document;
}

Json json_value_of(const JsonNode& node) {
  switch (node.kind()) {
    case JsonNode::Kind::Null: return nullptr;
    case JsonNode::Kind::Bool: return node.boolean();
    case JsonNode::Kind::Int: return node.int_value();
    case JsonNode::Kind::BigUInt: return node.big_value();
    case JsonNode::Kind::Float: return node.float_value();
    case JsonNode::Kind::String: return node.text();
    case JsonNode::Kind::Array: {
      Json out = Json::array();
      for (const JsonNode item : node.items()) out.push_back(json_value_of(item));
      return out;
    }
    case JsonNode::Kind::Object: {
      Json out = Json::object();
      // Assigning through the name lets a later member of the same name replace the earlier one.
      for (const JsonMember& m : node.members()) out[m.name] = json_value_of(m.value);
      return out;
    }
  }
  return nullptr;
}

Result<Json> parse_json_text(std::string_view text) {
  auto document = JsonDocument::parse(text, JsonMode::Text);
  // The error holds only a byte offset, so the text is passed along for working out line and
  // column.
  if (!document.ok()) return document.error().app_error(text);
  return json_value_of(document.value().root());
}

std::optional<JsonNode> json_member(const JsonNode& node, std::string_view name) {
  if (node.kind() != JsonNode::Kind::Object) return std::nullopt;
  std::optional<JsonNode> found;
  // The loop runs on after a match so that the last of several equal names wins, as it does in
  // json_value_of.
  for (const JsonMember& member : node.members()) {
    if (member.name == name) found = member.value;
  }
  return found;
}

}  // namespace mirovan
