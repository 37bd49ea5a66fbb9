/*
 * Writes a project detail as one JSON object, appended piece by piece to a string the caller owns.
 * Each call leaves the text open where the next one carries on, so it is whole only after the full
 * sequence from begin to end. Nested lists share one flag, first_, that tells whether the next
 * item needs a comma; the calls that open a list set it, and open_item clears it.
 */
#include "modules/projects/detail_json.hpp"

#include <charconv>

#include "modules/projects/detail.hpp"
#include "shared/json_writer.hpp"

namespace mirovan {
namespace {

void put_integer(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars always has room. It
  // writes no terminating null, hence the append by range.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void put_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// Leaves the object open just after "id":, so the caller must append the id's value next and close
// the brace later. Two items come out as {"id":"a"...},{"id":"b"...}.
void open_item(std::string& out, bool& first) {
  out += first ? "{\"id\":" : ",{\"id\":";
  first = false;
}

}  // namespace

// An absent text becomes a bare null, while a present but empty one becomes "".
JsonPiece JsonPiece::optional_utf8(std::optional<std::string_view> text) { return text ? utf8(*text) : json("null"); }

void JsonPiece::append_to(std::string& out) const {
  switch (form_) {
    case Form::Utf8: append_valid_json_string(out, text_); break;
    case Form::Json: out += text_; break;
    // Nothing is escaped here, so a quote or backslash in the text would break the JSON.
    case Form::Plain:
      out += '"';
      out += text_;
      out += '"';
      break;
  }
}

void DetailJsonWriter::begin(const ProjectSummary& project) {
  out_ += "{\"project\":";
  write_project_summary_json(project, out_);
  out_ += ",\"env_files\":[";
  first_ = true;
}

void DetailJsonWriter::begin_file(const EnvFileMembers& file) {
  open_item(out_, first_);
  file.id.append_to(out_);
  out_ += ",\"relative_path\":";
  file.relative_path.append_to(out_);
  out_ += ",\"environment_name\":";
  file.environment_name.append_to(out_);
  out_ += ",\"file_hash\":";
  file.file_hash.append_to(out_);
  out_ += ",\"exists_on_disk\":";
  put_bool(out_, file.exists_on_disk);
  out_ += ",\"last_modified_at\":";
  file.last_modified_at.append_to(out_);
  out_ += ",\"entries\":[";
  // From here the flag serves this file's entries; its state for the files' list is restored in
  // end_file.
  first_ = true;
}

void DetailJsonWriter::entry(const EntryMembers& entry) {
  open_item(out_, first_);
  entry.id.append_to(out_);
  out_ += ",\"env_file_id\":";
  entry.env_file_id.append_to(out_);
  out_ += ",\"key_name\":";
  entry.key_name.append_to(out_);
  out_ += ",\"masked_value\":";
  entry.masked_value.append_to(out_);
  out_ += ",\"value_preview\":";
  entry.value_preview.append_to(out_);
  out_ += ",\"is_secret\":";
  put_bool(out_, entry.is_secret);
  out_ += ",\"is_empty\":";
  put_bool(out_, entry.is_empty);
  out_ += ",\"is_placeholder\":";
  put_bool(out_, entry.is_placeholder);
  out_ += ",\"line_number\":";
  put_integer(out_, entry.line_number);
  out_ += ",\"updated_at\":";
  entry.updated_at.append_to(out_);
  out_ += '}';
}

void DetailJsonWriter::begin_issues() {
  // The leading bracket closes the entries list, so this must be called even for a file without
  // entries or issues.
  out_ += "],\"parse_issues\":[";
  first_ = true;
}

void DetailJsonWriter::issue(const ParseIssueMembers& issue) {
  open_item(out_, first_);
  issue.id.append_to(out_);
  out_ += ",\"env_file_id\":";
  issue.env_file_id.append_to(out_);
  out_ += ",\"issue_type\":";
  issue.issue_type.append_to(out_);
  out_ += ",\"line_number\":";
  put_integer(out_, issue.line_number);
  out_ += ",\"message\":";
  issue.message.append_to(out_);
  out_ += '}';
}

// The files' list goes on: the next file follows a comma.
void DetailJsonWriter::end_file() {
  out_ += "]}";
  // Needed most when the file had no issues, as begin_issues then left the flag true and a second
  // file would follow without its comma.
  first_ = false;
}

void DetailJsonWriter::begin_health() {
  out_ += "],\"health\":[";
  first_ = true;
}

void DetailJsonWriter::finding(const HealthFindingMembers& finding) {
  open_item(out_, first_);
  finding.id.append_to(out_);
  out_ += ",\"project_id\":";
  finding.project_id.append_to(out_);
  out_ += ",\"env_file_id\":";
  finding.env_file_id.append_to(out_);
  out_ += ",\"key_name\":";
  finding.key_name.append_to(out_);
  out_ += ",\"severity\":";
  finding.severity.append_to(out_);
  out_ += ",\"finding_type\":";
  finding.finding_type.append_to(out_);
  out_ += ",\"message\":";
  finding.message.append_to(out_);
  out_ += '}';
}

void DetailJsonWriter::end(const std::vector<GitFinding>& git, const std::vector<SnapshotSummary>& snapshots,
                           std::optional<std::size_t> health_count) {
  out_ += ']';
  if (health_count) {
    out_ += ",\"health_count\":";
    put_integer(out_, static_cast<std::int64_t>(*health_count));
  }
  out_ += ",\"git\":";
  write_git_findings_json(git, out_);
  out_ += ",\"snapshots\":";
  JsonWriter w(out_);
  w.begin_array();
  for (const SnapshotSummary& s : snapshots) write_snapshot_summary_json(w, s);
  w.end_array();
  out_ += '}';
}

}  // namespace mirovan
