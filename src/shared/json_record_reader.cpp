/*
 * Builds a list of bound members through the chained calls, then fills them from an object or an
 * array in one pass. Each typed binder wraps a decoder in a callback that writes to the caller's
 * variable, so those variables and the name texts must still exist when reading happens. The first
 * failure ends the read, and variables written before it keep their new values.
 */
#include <algorithm>
#include <array>
#include <span>

#include "shared/json_reader.hpp"
#include "shared/json_syntax.hpp"

namespace mirovan {

using json_detail::error_at;

JsonRecordReader& JsonRecordReader::member(std::string_view name, MemberRead read, bool optional) {
  members_.push_back(Member{name, std::move(read), optional});
  return *this;
}

JsonRecordReader& JsonRecordReader::text(std::string_view name, std::string& out) {
  return record(name, out, decode_text);
}

JsonRecordReader& JsonRecordReader::optional_text(std::string_view name, std::optional<std::string>& out) {
  // An absent member never runs its callback, so the variable is cleared here; otherwise an
  // earlier value would pass for one that was read.
  out.reset();
  return member(
      name,
      [&out](const JsonNode& node) -> JsonStatus {
        MV_TRY_ASSIGN(out, decode_optional_text(node));
        return {};
      },
      true);
}

JsonRecordReader& JsonRecordReader::boolean(std::string_view name, bool& out) { return record(name, out, decode_bool); }

JsonRecordReader& JsonRecordReader::i64(std::string_view name, std::int64_t& out) {
  return record(name, out, decode_i64);
}

JsonRecordReader& JsonRecordReader::text_list(std::string_view name, TextList& out) {
  return record(name, out, decode_text_list);
}

JsonStatus JsonRecordReader::read(const JsonNode& node) const {
  // Built only for an error: a request of tens of thousands of items reads as many records.
  const auto described = [this] { return "struct " + std::string(name_); };
  const JsonNode::Kind kind = node.kind();
  if (kind == JsonNode::Kind::Object) {
    // Records have a handful of members; more than fit here go to the heap.
    constexpr std::size_t kInline = 8;
    std::array<std::optional<JsonNode>, kInline> given_inline;
    std::vector<std::optional<JsonNode>> given_heap(members_.size() > kInline ? members_.size() : 0);
    const std::span<std::optional<JsonNode>> given =
        members_.size() > kInline ? std::span(given_heap) : std::span(given_inline).first(members_.size());
    // Gives the member's place in declaration order, or members_.size() for a name the record does
    // not declare.
    auto index_of = [this](const std::string& name) {
      std::size_t k = 0;
      while (k < members_.size() && members_[k].name != name) ++k;
      return k;
    };
    if (node.value_mode()) {
      // As a map holds them: the last of a repeated name, read in byte order of the names.
      for (const JsonMember& member : node.members()) {
        const std::size_t k = index_of(member.name);
        // Members come in document order, so a later repeat overwrites the earlier node and
        // nothing is decoded until all are seen.
        if (k < members_.size()) given[k] = member.value;
      }
      std::array<std::size_t, kInline> order_inline{};
      std::vector<std::size_t> order_heap(members_.size() > kInline ? members_.size() : 0);
      const std::span<std::size_t> order_room =
          members_.size() > kInline ? std::span(order_heap) : std::span(order_inline).first(members_.size());
      std::size_t ordered = 0;
      for (std::size_t k = 0; k < members_.size(); ++k) {
        if (given[k].has_value()) order_room[ordered++] = k;
      }
      const std::span<std::size_t> order = order_room.first(ordered);
      // The order decides which error is reported: for {"b":1,"a":2,"b":3}, a is read first, then
      // b with 3, so a bad a hides a bad b.
      std::sort(order.begin(), order.end(),
                [this](std::size_t a, std::size_t b) { return members_[a].name < members_[b].name; });
      for (std::size_t k : order) MV_TRY(members_[k].read(*given[k]));
    } else {
      for (const JsonMember& member : node.members()) {
        const std::size_t k = index_of(member.name);
        if (k == members_.size()) continue;  // not named by the record: skipped
        // Must come before the slot is filled, since a filled slot is the only sign of an earlier
        // member with this name.
        if (given[k].has_value()) return error_at("duplicate field `" + member.name + "`", member.name_end);
        given[k] = member.value;
        MV_TRY(members_[k].read(member.value));
      }
    }
    for (std::size_t k = 0; k < members_.size(); ++k) {
      // Runs after the present members are decoded, so a bad value is reported before a missing
      // one; among several missing, the first declared is named.
      if (!given[k].has_value() && !members_[k].optional) {
        return error_at("missing field `" + std::string(members_[k].name) + "`", node.end());
      }
    }
    return {};
  }
  if (kind == JsonNode::Kind::Array) {
    const std::size_t wanted = members_.size();
    std::size_t given = 0;
    for (const JsonNode item : node.items()) {
      // Elements match members by position, and the optional flag plays no part. Extra elements
      // are counted but not decoded, so the length error can give the full count.
      if (given < wanted) MV_TRY(members_[given].read(item));
      ++given;
    }
    if (given < wanted) {
      return error_at("invalid length " + std::to_string(given) + ", expected " + described() + " with " +
                          std::to_string(wanted) + (wanted == 1 ? " element" : " elements"),
                      node.end());
    }
    if (given > wanted) {
      return error_at("invalid length " + std::to_string(given) + ", expected fewer elements in array", node.end());
    }
    return {};
  }
  return json_invalid_type(node, described());
}

}  // namespace mirovan
