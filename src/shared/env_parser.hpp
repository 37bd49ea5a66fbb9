// Env file parsing (entries with their flags, and remarks on lines) and the placeholder test.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirovan {

struct ParsedEntry {
  std::string key;
  std::string value;
  std::size_t line_number = 0;  // 1-based
  bool is_empty = false;
  bool is_placeholder = false;

  bool operator==(const ParsedEntry&) const = default;
};

struct ParseIssue {
  std::string issue_type;  // "blank", "comment", "invalid" or "duplicate"
  std::string message;
  std::size_t line_number = 0;  // 1-based

  bool operator==(const ParseIssue&) const = default;
};

struct ParsedEnvFile {
  std::vector<ParsedEntry> entries;  // in line order
  std::vector<ParseIssue> issues;    // in line order
};

// Never fails: any text, the empty text included, gives a result.
ParsedEnvFile parse_env_text(std::string_view text);

// True when a value looks like a dummy ("changeme", "<secret>", "your-api-key", ...) rather than a real secret.
bool looks_like_placeholder(std::string_view value);

}  // namespace mirovan
