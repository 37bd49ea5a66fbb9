// Scanning a checked text: each step trusts the syntax that check_document established.
#include "shared/json_syntax.hpp"

#include "shared/text.hpp"

namespace mirovan::json_detail {

std::size_t skip_space_at(std::string_view s, std::size_t i) {
  while (i < s.size() && is_json_space(s[i])) ++i;
  return i;
}

// The text is checked: a string holds no
// control character, so the next special byte is its end or an escape.
std::size_t skip_string_at(std::string_view s, std::size_t i) {
  ++i;
  for (;;) {
    i = find_json_special(s, i);
    if (s[i] == '"') return i + 1;
    i += 2;
  }
}

// From a value's first byte to just after its last.
std::size_t skip_value_at(std::string_view s, std::size_t i) {
  switch (s[i]) {
    case '"': return skip_string_at(s, i);
    case 'n':
    case 't': return i + 4;
    case 'f': return i + 5;
    case '[':
    case '{': {
      std::size_t depth = 0;
      for (;;) {
        const char c = s[i];
        if (c == '"') {
          i = skip_string_at(s, i);
          continue;
        }
        ++i;
        if (c == '[' || c == '{') {
          ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
          return i;
        }
      }
    }
    default:
      while (i < s.size()) {
        const char c = s[i];
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
        ++i;
      }
      return i;
  }
}

// Past a container's opening bracket or a separating comma: the next element, or none at the
// closing bracket.
std::size_t element_after(std::string_view s, std::size_t i) {
  i = skip_space_at(s, i);
  return s[i] == ']' || s[i] == '}' ? kJsonNoOffset : i;
}

std::size_t next_element(std::string_view s, std::size_t value_start) {
  const std::size_t i = skip_space_at(s, skip_value_at(s, value_start));
  return s[i] == ',' ? skip_space_at(s, i + 1) : kJsonNoOffset;
}

// A member's value, from the member's name.
std::size_t member_value_at(std::string_view s, std::size_t name_start) {
  const std::size_t colon = skip_space_at(s, skip_string_at(s, name_start));
  return skip_space_at(s, colon + 1);
}

}  // namespace mirovan::json_detail
