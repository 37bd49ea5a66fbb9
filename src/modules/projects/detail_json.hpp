// The one writer of a project detail's JSON text, record by record in reply order. Its callers
// hand it the members' texts however they hold them (row columns, what a scan has just stored),
// so every source writes the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/projects/records.hpp"
#include "modules/snapshots/snapshots.hpp"

namespace mirovan {

// One member's text: text known to be valid UTF-8, escaped when written, or a JSON value written
// already (a quoted string or null).
class JsonPiece {
 public:
  // Text known to be valid UTF-8 (a strict column read): escaped without a second check.
  static JsonPiece utf8(std::string_view text) { return {text, Form::Utf8}; }
  static JsonPiece json(std::string_view json) { return {json, Form::Json}; }
  // Text with nothing to escape (ids made in hex, the scan's own words): quoted as it is.
  static JsonPiece plain(std::string_view text) { return {text, Form::Plain}; }
  static JsonPiece optional_utf8(std::optional<std::string_view> text);

  void append_to(std::string& out) const;

 private:
  enum class Form : std::uint8_t { Utf8, Json, Plain };
  JsonPiece(std::string_view text, Form form) : text_(text), form_(form) {}
  std::string_view text_;
  Form form_;
};

struct EnvFileMembers {
  JsonPiece id;
  JsonPiece relative_path;
  JsonPiece environment_name;
  JsonPiece file_hash;
  bool exists_on_disk;
  JsonPiece last_modified_at;
};

struct EntryMembers {
  JsonPiece id;
  JsonPiece env_file_id;
  JsonPiece key_name;
  JsonPiece masked_value;
  JsonPiece value_preview;
  bool is_secret;
  bool is_empty;
  bool is_placeholder;
  std::int64_t line_number;
  JsonPiece updated_at;
};

struct ParseIssueMembers {
  JsonPiece id;
  JsonPiece env_file_id;
  JsonPiece issue_type;
  std::int64_t line_number;
  JsonPiece message;
};

struct HealthFindingMembers {
  JsonPiece id;
  JsonPiece project_id;
  JsonPiece env_file_id;
  JsonPiece key_name;
  JsonPiece severity;
  JsonPiece finding_type;
  JsonPiece message;
};

// Appends, in this order: begin, then per env file begin_file, its entries, begin_issues, its
// parse issues and end_file; then begin_health, the health findings, and end.
class DetailJsonWriter {
 public:
  explicit DetailJsonWriter(std::string& out) : out_(out) {}

  void begin(const ProjectSummary& project);
  void begin_file(const EnvFileMembers& file);
  void entry(const EntryMembers& entry);
  void begin_issues();
  void issue(const ParseIssueMembers& issue);
  void end_file();
  void begin_health();
  void finding(const HealthFindingMembers& finding);
  // With `health_count`, "health_count" follows the health list (a detail in its page form).
  void end(const std::vector<GitFinding>& git, const std::vector<SnapshotSummary>& snapshots,
           std::optional<std::size_t> health_count = std::nullopt);

  // Where the text stands, and a return there that drops what was written since.
  struct Mark {
    std::size_t size;
    bool first;
  };
  Mark mark() const { return {out_.size(), first_}; }
  void rewind(Mark mark) {
    out_.resize(mark.size);
    first_ = mark.first;
  }

 private:
  std::string& out_;
  bool first_ = true;  // nothing written yet in the open list
};

}  // namespace mirovan
