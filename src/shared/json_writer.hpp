// JSON writing: compact text for replies and stored payloads, two-space pretty text for the
// bundle file. Members come out in the order they are written; strings are escaped the standard
// way (\" \\ \b \t \n \f \r, other controls as \u00xx), nothing else is escaped, and invalid
// UTF-8 is replaced with U+FFFD. Writing never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirovan {

// Appends `text` as a JSON string.
void append_json_string(std::string& out, std::string_view text);
// append_json_string for a text already known to be valid UTF-8 (as strict column reads are).
void append_valid_json_string(std::string& out, std::string_view utf8);
// `text` as a JSON string.
std::string json_string(std::string_view text);

enum class JsonLayout { Compact, Pretty };

// A streaming writer appending to `out`; commas (and, when pretty, line breaks and indents) are
// placed by the writer:
//
//   JsonWriter w(out);
//   w.begin_object().string_field("id", id).int_field("line_number", n);
//   write_bool_field(w, "was_existing", was_existing);
//   w.end_object();
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, JsonLayout layout = JsonLayout::Compact) : out_(out), layout_(layout) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // A member name inside an object; the next value written is its value.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& integer(std::int64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  JsonWriter& optional_string(const std::optional<std::string>& text);  // none as null
  JsonWriter& string_list(const std::vector<std::string>& texts);
  // JSON text written elsewhere (for example by another writer), inserted as one value.
  JsonWriter& raw(std::string_view json);

  JsonWriter& string_field(std::string_view name, std::string_view text) { return key(name).string(text); }
  JsonWriter& int_field(std::string_view name, std::int64_t value) { return key(name).integer(value); }
  JsonWriter& bool_field(std::string_view name, bool value) { return key(name).boolean(value); }
  JsonWriter& null_field(std::string_view name) { return key(name).null(); }
  JsonWriter& optional_string_field(std::string_view name, const std::optional<std::string>& text) {
    return key(name).optional_string(text);
  }
  JsonWriter& string_list_field(std::string_view name, const std::vector<std::string>& texts) {
    return key(name).string_list(texts);
  }

  std::string& out() { return out_; }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void new_line();

  std::string& out_;
  JsonLayout layout_;
  std::vector<bool> has_items_;  // one flag per open container
  bool after_key_ = false;
};

// One boolean member: a comma unless it is the object's first member, the key, a colon, the value.
void write_bool_field(JsonWriter& writer, std::string_view key, bool value);

}  // namespace mirovan
