#include "modules/projects/detail.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <string_view>
#include <utility>
#include <unordered_map>

#include "modules/projects/finding_order.hpp"
#include "modules/projects/persist.hpp"
#include "shared/huge_pages.hpp"
#include "shared/json_writer.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

constexpr const char* kSummarySelect =
    "SELECT p.id, p.name, p.root_path, "
    "(SELECT COUNT(*) FROM env_files ef WHERE ef.project_id = p.id), "
    "(SELECT COUNT(*) FROM env_entries ee JOIN env_files ef ON ef.id = ee.env_file_id WHERE ef.project_id = p.id), "
    "(SELECT COUNT(*) FROM health_findings hf WHERE hf.project_id = p.id), "
    "p.last_scanned_at FROM projects p ";

Result<ProjectSummary> read_summary(const Stmt& stmt) {
  ProjectSummary s;
  MV_TRY_ASSIGN(s.id, stmt.text(0));
  MV_TRY_ASSIGN(s.name, stmt.text(1));
  MV_TRY_ASSIGN(s.root_path, stmt.text(2));
  MV_TRY_ASSIGN(s.env_file_count, stmt.integer(3));
  MV_TRY_ASSIGN(s.key_count, stmt.integer(4));
  MV_TRY_ASSIGN(s.health_issue_count, stmt.integer(5));
  MV_TRY_ASSIGN(s.last_scanned_at, stmt.optional_text(6));
  return s;
}

Result<std::vector<EnvFileDetail>> load_env_files(Db& db, const std::string& project_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id, relative_path, environment_name, file_hash, exists_on_disk, "
                                      "last_modified_at FROM env_files WHERE project_id = ?1 ORDER BY relative_path"));
  MV_TRY(stmt.bind(project_id));
  std::vector<EnvFileDetail> files;
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return files;
    EnvFileDetail f;
    MV_TRY_ASSIGN(f.id, stmt.text(0));
    MV_TRY_ASSIGN(f.relative_path, stmt.text(1));
    MV_TRY_ASSIGN(f.environment_name, stmt.text(2));
    MV_TRY_ASSIGN(f.file_hash, stmt.text(3));
    MV_TRY_ASSIGN(f.exists_on_disk, stmt.flag(4));
    MV_TRY_ASSIGN(f.last_modified_at, stmt.optional_text(5));
    files.push_back(std::move(f));
  }
}

// Entries and issues are read for the whole project at once, then handed to their files.
Status load_entries(Db& db, const std::string& project_id, std::vector<EnvFileDetail>& files,
                    const std::unordered_map<std::string, std::size_t>& index) {
  MV_TRY_ASSIGN(Stmt stmt,
                db.prepare("SELECT ee.is_empty, ee.id, ee.env_file_id, ee.key_name, ee.is_secret, ee.is_placeholder, "
                           "ee.line_number, ee.updated_at FROM env_entries ee "
                           "JOIN env_files ef ON ef.id = ee.env_file_id WHERE ef.project_id = ?1 "
                           "ORDER BY ee.env_file_id, ee.line_number, ee.key_name"));
  MV_TRY(stmt.bind(project_id));
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return {};
    MaskedEnvEntry e;
    MV_TRY_ASSIGN(e.is_empty, stmt.flag(0));
    e.masked_value = e.is_empty ? "empty" : "********";
    MV_TRY_ASSIGN(e.id, stmt.text(1));
    MV_TRY_ASSIGN(e.env_file_id, stmt.text(2));
    MV_TRY_ASSIGN(e.key_name, stmt.text(3));
    MV_TRY_ASSIGN(e.is_secret, stmt.flag(4));
    MV_TRY_ASSIGN(e.is_placeholder, stmt.flag(5));
    MV_TRY_ASSIGN(e.line_number, stmt.integer(6));
    MV_TRY_ASSIGN(e.updated_at, stmt.text(7));
    auto file = index.find(e.env_file_id);
    if (file != index.end()) files[file->second].entries.push_back(std::move(e));
  }
}

Status load_parse_issues(Db& db, const std::string& project_id, std::vector<EnvFileDetail>& files,
                         const std::unordered_map<std::string, std::size_t>& index) {
  // rowid keeps issues of one line in the order they were stored.
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT pi.id, pi.env_file_id, pi.issue_type, pi.line_number, pi.message "
                                      "FROM parse_issues pi JOIN env_files ef ON ef.id = pi.env_file_id "
                                      "WHERE ef.project_id = ?1 ORDER BY pi.env_file_id, pi.line_number, pi.rowid"));
  MV_TRY(stmt.bind(project_id));
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return {};
    ParseIssueRecord issue;
    MV_TRY_ASSIGN(issue.id, stmt.text(0));
    MV_TRY_ASSIGN(issue.env_file_id, stmt.text(1));
    MV_TRY_ASSIGN(issue.issue_type, stmt.text(2));
    MV_TRY_ASSIGN(issue.line_number, stmt.integer(3));
    MV_TRY_ASSIGN(issue.message, stmt.text(4));
    auto file = index.find(issue.env_file_id);
    if (file != index.end()) files[file->second].parse_issues.push_back(std::move(issue));
  }
}

void write_summary(JsonWriter& w, const ProjectSummary& s) {
  w.begin_object()
      .string_field("id", s.id)
      .string_field("name", s.name)
      .string_field("root_path", s.root_path)
      .int_field("env_file_count", s.env_file_count)
      .int_field("key_count", s.key_count)
      .int_field("health_issue_count", s.health_issue_count)
      .optional_string_field("last_scanned_at", s.last_scanned_at)
      .end_object();
}

void write_entry(JsonWriter& w, const MaskedEnvEntry& e) {
  w.begin_object()
      .string_field("id", e.id)
      .string_field("env_file_id", e.env_file_id)
      .string_field("key_name", e.key_name)
      .string_field("masked_value", e.masked_value)
      .optional_string_field("value_preview", e.value_preview)
      .bool_field("is_secret", e.is_secret)
      .bool_field("is_empty", e.is_empty)
      .bool_field("is_placeholder", e.is_placeholder)
      .int_field("line_number", e.line_number)
      .string_field("updated_at", e.updated_at)
      .end_object();
}

void write_issue(JsonWriter& w, const ParseIssueRecord& i) {
  w.begin_object()
      .string_field("id", i.id)
      .string_field("env_file_id", i.env_file_id)
      .string_field("issue_type", i.issue_type)
      .int_field("line_number", i.line_number)
      .string_field("message", i.message)
      .end_object();
}

void write_env_file(JsonWriter& w, const EnvFileDetail& f) {
  w.begin_object()
      .string_field("id", f.id)
      .string_field("relative_path", f.relative_path)
      .string_field("environment_name", f.environment_name)
      .string_field("file_hash", f.file_hash)
      .bool_field("exists_on_disk", f.exists_on_disk)
      .optional_string_field("last_modified_at", f.last_modified_at);
  w.key("entries").begin_array();
  for (const MaskedEnvEntry& e : f.entries) write_entry(w, e);
  w.end_array();
  w.key("parse_issues").begin_array();
  for (const ParseIssueRecord& i : f.parse_issues) write_issue(w, i);
  w.end_array();
  w.end_object();
}

void write_health(JsonWriter& w, const std::vector<HealthFinding>& findings) {
  w.begin_array();
  for (const HealthFinding& f : findings) {
    w.begin_object()
        .string_field("id", f.id)
        .string_field("project_id", f.project_id)
        .optional_string_field("env_file_id", f.env_file_id)
        .optional_string_field("key_name", f.key_name)
        .string_field("severity", f.severity)
        .string_field("finding_type", f.finding_type)
        .string_field("message", f.message)
        .end_object();
  }
  w.end_array();
}

void write_git(JsonWriter& w, const std::vector<GitFinding>& findings) {
  w.begin_array();
  for (const GitFinding& f : findings) {
    w.begin_object()
        .string_field("id", f.id)
        .string_field("project_id", f.project_id)
        .string_field("env_file_id", f.env_file_id)
        .string_field("severity", f.severity)
        .string_field("finding_type", f.finding_type)
        .string_field("message", f.message)
        .end_object();
  }
  w.end_array();
}

void write_snapshots(JsonWriter& w, const std::vector<SnapshotSummary>& snapshots) {
  w.begin_array();
  for (const SnapshotSummary& s : snapshots) write_snapshot_summary_json(w, s);
  w.end_array();
}

// Sorts findings read in stored order into reply order.
void put_in_reply_order(std::vector<HealthFinding>& stored) {
  const std::vector<std::uint32_t> order = reply_order(stored);
  // Put the rows in that order in place, one cycle of the permutation at a time.
  std::vector<bool> placed(order.size(), false);
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (placed[start]) continue;
    HealthFinding held = std::move(stored[start]);
    std::size_t at = start;
    while (true) {
      placed[at] = true;
      const std::size_t from = order[at];
      if (from == start) break;
      stored[at] = std::move(stored[from]);
      at = from;
    }
    stored[at] = std::move(held);
  }
}


// The detail written straight from the rows into the reply text, byte for byte what
// write_project_detail_json gives for the record load_project_detail builds: a monorepo's
// detail holds hundreds of thousands of findings, and building a record of each only to write
// it out costs more than reading and writing them. Texts are read in place with the strict
// checks of the record path, in the same column order, so a bad row fails the same way.

void put_text(std::string& out, std::string_view utf8) { append_valid_json_string(out, utf8); }

void put_optional_text(std::string& out, std::optional<std::string_view> utf8) {
  if (utf8) {
    put_text(out, *utf8);
  } else {
    out += "null";
  }
}

void put_integer(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void put_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

Status stream_entries(Stmt& stmt, const std::string& file_id, std::string& out) {
  stmt.reset();
  MV_TRY(stmt.bind(file_id));
  for (bool first = true;; first = false) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return {};
    MV_TRY_ASSIGN(bool is_empty, stmt.flag(0));
    MV_TRY_ASSIGN(std::string_view id, stmt.text_view(1));
    MV_TRY_ASSIGN(std::string_view env_file_id, stmt.text_view(2));
    MV_TRY_ASSIGN(std::string_view key_name, stmt.text_view(3));
    MV_TRY_ASSIGN(bool is_secret, stmt.flag(4));
    MV_TRY_ASSIGN(bool is_placeholder, stmt.flag(5));
    MV_TRY_ASSIGN(std::int64_t line_number, stmt.integer(6));
    MV_TRY_ASSIGN(std::string_view updated_at, stmt.text_view(7));
    out += first ? "{\"id\":" : ",{\"id\":";
    put_text(out, id);
    out += ",\"env_file_id\":";
    put_text(out, env_file_id);
    out += ",\"key_name\":";
    put_text(out, key_name);
    out += is_empty ? ",\"masked_value\":\"empty\"" : ",\"masked_value\":\"********\"";
    out += ",\"value_preview\":null,\"is_secret\":";
    put_bool(out, is_secret);
    out += ",\"is_empty\":";
    put_bool(out, is_empty);
    out += ",\"is_placeholder\":";
    put_bool(out, is_placeholder);
    out += ",\"line_number\":";
    put_integer(out, line_number);
    out += ",\"updated_at\":";
    put_text(out, updated_at);
    out += '}';
  }
}

// A text column whose bytes mostly repeat from row to row (an issue's file id, type and
// message): the JSON of the last bytes seen is kept, so a file of millions of blank lines checks
// and escapes each text once. Bytes that differ, or a column that is not text, go the strict way
// of text_view, so a bad row fails as it does everywhere else.
class RepeatedText {
 public:
  Status put(const Stmt& stmt, int column, std::string& out) {
    sqlite3_stmt* row = stmt.get();
    if (known_ && sqlite3_column_type(row, column) == SQLITE_TEXT) {
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, column));
      if (data != nullptr && std::string_view(data, size) == raw_) {
        out += json_;
        return {};
      }
    }
    MV_TRY_ASSIGN(std::string_view text, stmt.text_view(column));
    raw_.assign(text);
    json_.clear();
    put_text(json_, text);
    known_ = true;
    out += json_;
    return {};
  }

 private:
  bool known_ = false;
  std::string raw_;
  std::string json_;
};

// A row id as scans write it (36 lower-case hex digits and hyphens) needs no check or escape;
// anything else is read and written the strict way.
Status put_id(const Stmt& stmt, int column, std::string& out) {
  sqlite3_stmt* row = stmt.get();
  if (sqlite3_column_type(row, column) == SQLITE_TEXT) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, column));
    if (data != nullptr && size == 36 &&
        std::all_of(data, data + size, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; })) {
      out += '"';
      out.append(data, size);
      out += '"';
      return {};
    }
  }
  MV_TRY_ASSIGN(std::string_view text, stmt.text_view(column));
  put_text(out, text);
  return {};
}

// Issues are stored in line order, so they are read in stored order and written as they come.
// Should a line number go back (rows not written by a scan), the list is written again from
// the statement that sorts. False in `in_order` then. `stmt` comes bound to the file; it does
// not read the file id back, as only a row whose env_file_id is text equal to the file's id
// matches it: `file_id_json` is written in its place.
Status stream_parse_issues(Stmt& stmt, std::string_view file_id_json, std::string& out, bool& in_order) {
  const std::size_t start = out.size();
  std::int64_t previous_line = INT64_MIN;
  in_order = true;
  RepeatedText issue_type;
  RepeatedText message;
  for (bool first = true;; first = false) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return {};
    out += first ? std::string_view("{\"id\":") : std::string_view(",{\"id\":");
    MV_TRY(put_id(stmt, 0, out));
    out += std::string_view(",\"env_file_id\":");
    out += file_id_json;
    out += std::string_view(",\"issue_type\":");
    MV_TRY(issue_type.put(stmt, 2, out));
    MV_TRY_ASSIGN(std::int64_t line_number, stmt.integer(3));
    out += std::string_view(",\"line_number\":");
    put_integer(out, line_number);
    out += std::string_view(",\"message\":");
    MV_TRY(message.put(stmt, 4, out));
    out += '}';
    // Checked once the row has been read whole, as the record path reads every column first.
    if (line_number < previous_line) {
      in_order = false;
      out.resize(start);
      stmt.reset();
      return {};
    }
    previous_line = line_number;
  }
}


struct DetailStatements {
  Stmt files;
  Stmt entries;
  Stmt first_issue;
  Stmt last_issue;
  Stmt issues_stored;
  Stmt issues_sorted;

  static Result<DetailStatements> prepare(Db& db) {
    DetailStatements s;
    MV_TRY_ASSIGN(s.files, db.prepare("SELECT id, relative_path, environment_name, file_hash, exists_on_disk, "
                                      "last_modified_at FROM env_files WHERE project_id = ?1 ORDER BY relative_path"));
    MV_TRY_ASSIGN(s.entries, db.prepare("SELECT is_empty, id, env_file_id, key_name, is_secret, is_placeholder, "
                                        "line_number, updated_at FROM env_entries WHERE env_file_id = ?1 "
                                        "ORDER BY line_number, key_name"));
    MV_TRY_ASSIGN(s.first_issue, db.prepare("SELECT rowid FROM parse_issues WHERE env_file_id = ?1 "
                                            "ORDER BY rowid LIMIT 1"));
    MV_TRY_ASSIGN(s.last_issue, db.prepare("SELECT rowid FROM parse_issues WHERE env_file_id = ?1 "
                                           "ORDER BY rowid DESC LIMIT 1"));
    // A scan writes a file's issues one after the other, so their rowids make one run: reading
    // that run of the table costs far less than visiting the file-id index and looking up every
    // row from it. Rows of other files inside the range are left out by the file id.
    // The file id is not read back (see stream_parse_issues); NULL holds its place, so columns
    // keep the numbers that errors name.
    MV_TRY_ASSIGN(s.issues_stored, db.prepare("SELECT id, NULL, issue_type, line_number, message "
                                              "FROM parse_issues NOT INDEXED WHERE rowid BETWEEN ?2 AND ?3 "
                                              "AND env_file_id = ?1 ORDER BY rowid"));
    MV_TRY_ASSIGN(s.issues_sorted, db.prepare("SELECT id, NULL, issue_type, line_number, message FROM parse_issues "
                                              "WHERE env_file_id = ?1 ORDER BY line_number, rowid"));
    return s;
  }
};

Result<std::optional<std::int64_t>> issue_rowid(Stmt& stmt, const std::string& file_id) {
  stmt.reset();
  MV_TRY(stmt.bind(file_id));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<std::int64_t>{};
  MV_TRY_ASSIGN(std::int64_t rowid, stmt.integer(0));
  return std::optional<std::int64_t>(rowid);
}

// The file's issues in stored order, or, should their line numbers not ascend, sorted.
// `file_id` was read with the strict checks.
Status stream_file_issues(DetailStatements& s, const std::string& file_id, std::string& out) {
  MV_TRY_ASSIGN(std::optional<std::int64_t> first, issue_rowid(s.first_issue, file_id));
  if (!first) return {};
  MV_TRY_ASSIGN(std::optional<std::int64_t> last, issue_rowid(s.last_issue, file_id));
  std::string file_id_json;
  put_text(file_id_json, file_id);
  s.issues_stored.reset();
  MV_TRY(s.issues_stored.bind(file_id, *first, last.value_or(*first)));
  bool in_order = true;
  MV_TRY(stream_parse_issues(s.issues_stored, file_id_json, out, in_order));
  if (in_order) return {};
  s.issues_sorted.reset();
  MV_TRY(s.issues_sorted.bind(file_id));
  return stream_parse_issues(s.issues_sorted, file_id_json, out, in_order);
}

Status stream_env_files(Db& db, const std::string& project_id, std::string& out) {
  MV_TRY_ASSIGN(DetailStatements s, DetailStatements::prepare(db));
  MV_TRY(s.files.bind(project_id));
  out += '[';
  std::string file_id;
  for (bool first = true;; first = false) {
    MV_TRY_ASSIGN(bool row, s.files.step());
    if (!row) break;
    MV_TRY_ASSIGN(std::string_view id, s.files.text_view(0));
    MV_TRY_ASSIGN(std::string_view relative_path, s.files.text_view(1));
    MV_TRY_ASSIGN(std::string_view environment_name, s.files.text_view(2));
    MV_TRY_ASSIGN(std::string_view file_hash, s.files.text_view(3));
    MV_TRY_ASSIGN(bool exists_on_disk, s.files.flag(4));
    MV_TRY_ASSIGN(std::optional<std::string_view> last_modified_at, s.files.optional_text_view(5));
    file_id.assign(id);
    out += first ? "{\"id\":" : ",{\"id\":";
    put_text(out, id);
    out += ",\"relative_path\":";
    put_text(out, relative_path);
    out += ",\"environment_name\":";
    put_text(out, environment_name);
    out += ",\"file_hash\":";
    put_text(out, file_hash);
    out += ",\"exists_on_disk\":";
    put_bool(out, exists_on_disk);
    out += ",\"last_modified_at\":";
    put_optional_text(out, last_modified_at);
    out += ",\"entries\":[";
    MV_TRY(stream_entries(s.entries, file_id, out));
    out += "],\"parse_issues\":[";
    MV_TRY(stream_file_issues(s, file_id, out));
    out += "]}";
  }
  out += ']';
  return {};
}

// Texts that repeat across a project's findings (its id, file ids, keys, severities and types),
// each held once, raw and as JSON.
class TextTable {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::uint32_t slot(std::optional<std::string_view> text) {
    if (!text) return kNone;
    if (last_ != kNone && raw_[last_] == *text) return last_;
    auto found = slots_.find(*text);
    if (found == slots_.end()) {
      found = slots_.emplace(std::string(*text), static_cast<std::uint32_t>(raw_.size())).first;
      raw_.push_back(found->first);
      json_.emplace_back();
      put_text(json_.back(), *text);
    }
    last_ = found->second;
    return last_;
  }
  const std::vector<std::string_view>& raw() const { return raw_; }
  void put(std::string& out, std::uint32_t slot) const {
    if (slot == kNone) {
      out += "null";
    } else {
      out += json_[slot];
    }
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> slots_;
  std::vector<std::string_view> raw_;  // into the map's keys, which do not move
  std::vector<std::string> json_;
  std::uint32_t last_ = kNone;
};

// Scans store the findings in list order; the reply wants them in reply order. The rows are read
// once in stored order, each keeping its id and message as JSON in one buffer and its other
// fields as slots of small tables, then written in reply order.
Status stream_health_findings(Db& db, const std::string& project_id, std::size_t expected, std::string& out) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id, project_id, env_file_id, key_name, severity, finding_type, message "
                                      "FROM health_findings WHERE project_id = ?1 ORDER BY rowid"));
  MV_TRY(stmt.bind(project_id));
  struct Row {
    std::size_t id_at;
    std::size_t message_at;
    std::size_t end;
    std::uint32_t project;
    std::uint32_t file;
    std::uint32_t key;
    std::uint32_t severity;
    std::uint32_t type;
  };
  std::vector<Row> rows;
  rows.reserve(expected);
  std::string texts;
  texts.reserve(expected * 128);
  // Both are filled front to back: on huge pages they fault five hundred times less often.
  ask_for_huge_pages(rows);
  ask_for_huge_pages(texts);
  TextTable projects;
  TextTable files;
  TextTable keys;
  TextTable severities;
  TextTable types;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pair_slots;  // (severity, type) slots
  std::vector<std::uint32_t> pair_of;
  std::vector<std::uint32_t> key_of;
  pair_of.reserve(expected);
  key_of.reserve(expected);
  while (true) {
    MV_TRY_ASSIGN(bool more, stmt.step());
    if (!more) break;
    MV_TRY_ASSIGN(std::string_view id, stmt.text_view(0));
    MV_TRY_ASSIGN(std::string_view finding_project_id, stmt.text_view(1));
    MV_TRY_ASSIGN(std::optional<std::string_view> env_file_id, stmt.optional_text_view(2));
    MV_TRY_ASSIGN(std::optional<std::string_view> key_name, stmt.optional_text_view(3));
    MV_TRY_ASSIGN(std::string_view severity, stmt.text_view(4));
    MV_TRY_ASSIGN(std::string_view finding_type, stmt.text_view(5));
    MV_TRY_ASSIGN(std::string_view message, stmt.text_view(6));
    Row& row = rows.emplace_back();
    row.id_at = texts.size();
    put_text(texts, id);
    row.message_at = texts.size();
    put_text(texts, message);
    row.end = texts.size();
    row.project = projects.slot(finding_project_id);
    row.file = files.slot(env_file_id);
    row.key = keys.slot(key_name);
    row.severity = severities.slot(severity);
    row.type = types.slot(finding_type);
    const std::pair<std::uint32_t, std::uint32_t> pair{row.severity, row.type};
    auto at = std::find(pair_slots.begin(), pair_slots.end(), pair);
    if (at == pair_slots.end()) at = pair_slots.insert(pair_slots.end(), pair);
    pair_of.push_back(static_cast<std::uint32_t>(at - pair_slots.begin()));
    key_of.push_back(row.key == TextTable::kNone ? 0 : row.key + 1);
  }
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (const auto& [severity, type] : pair_slots) pairs.emplace_back(severities.raw()[severity], types.raw()[type]);
  const std::vector<std::uint32_t> order = reply_order_of_slots(pairs, keys.raw(), pair_of, key_of);

  const std::string_view text(texts);
  out += '[';
  for (std::size_t n = 0; n < order.size(); ++n) {
    const Row& row = rows[order[n]];
    out += n == 0 ? "{\"id\":" : ",{\"id\":";
    out += text.substr(row.id_at, row.message_at - row.id_at);
    out += ",\"project_id\":";
    projects.put(out, row.project);
    out += ",\"env_file_id\":";
    files.put(out, row.file);
    out += ",\"key_name\":";
    keys.put(out, row.key);
    out += ",\"severity\":";
    severities.put(out, row.severity);
    out += ",\"finding_type\":";
    types.put(out, row.type);
    out += ",\"message\":";
    out += text.substr(row.message_at, row.end - row.message_at);
    out += '}';
  }
  out += ']';
  return {};
}

// The health findings a scan has just written, from memory, as stream_health_findings would
// read and write them. False in `written` when a text is not valid UTF-8: the rows then fail to
// read as they always did, so the caller reads them back instead.
void write_stored_health(const StoredHealth& stored, const std::string& project_id, std::string& out,
                         bool& written) {
  const std::size_t start = out.size();
  written = false;
  const std::vector<HealthFindingDraft>& findings = stored.findings;
  const std::vector<std::uint32_t> order = reply_order(findings.size(), [&findings](std::size_t i) {
    return FindingSortFields{findings[i].severity(), findings[i].finding_type(), findings[i].key_name()};
  });
  std::string project_json;
  if (!is_valid_utf8(project_id)) return;
  put_text(project_json, project_id);
  std::unordered_map<const std::string*, std::string> file_json;
  std::string message;
  auto put_checked = [&out](std::string_view text) {
    if (!is_valid_utf8(text)) return false;
    put_text(out, text);
    return true;
  };
  out += '[';
  for (std::size_t n = 0; n < order.size(); ++n) {
    const std::size_t i = order[n];
    const HealthFindingDraft& f = findings[i];
    out += n == 0 ? "{\"id\":\"" : ",{\"id\":\"";
    out += stored.id(i);  // made here, in hex: nothing to escape
    out += "\",\"project_id\":";
    out += project_json;
    out += ",\"env_file_id\":";
    if (const std::string* file_id = stored.env_file_ids[i]; file_id == nullptr) {
      out += "null";
    } else {
      auto [at, added] = file_json.try_emplace(file_id);
      if (added) {
        if (!is_valid_utf8(*file_id)) return out.resize(start);
        put_text(at->second, *file_id);
      }
      out += at->second;
    }
    out += ",\"key_name\":";
    if (const std::optional<std::string_view> key = f.key_name(); !key) {
      out += "null";
    } else if (!put_checked(*key)) {
      return out.resize(start);
    }
    // Severities and types are the scan's own few words.
    out += ",\"severity\":\"";
    out += f.severity();
    out += "\",\"finding_type\":\"";
    out += f.finding_type();
    out += '"';
    out += ",\"message\":";
    message.clear();
    f.append_message(message);
    if (!put_checked(message)) return out.resize(start);
    out += '}';
  }
  out += ']';
  written = true;
}

}  // namespace

Result<std::vector<ProjectSummary>> load_project_summaries(Db& db) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare(std::string(kSummarySelect) + "ORDER BY p.last_scanned_at DESC, p.name"));
  std::vector<ProjectSummary> summaries;
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return summaries;
    MV_TRY_ASSIGN(ProjectSummary summary, read_summary(stmt));
    summaries.push_back(std::move(summary));
  }
}

Result<ProjectDetail> load_project_detail(Db& db, const std::string& project_id) {
  ProjectDetail detail;
  {
    MV_TRY_ASSIGN(Stmt stmt, db.prepare(std::string(kSummarySelect) + "WHERE p.id = ?1"));
    MV_TRY(stmt.bind(project_id));
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return AppError::not_found("project");
    MV_TRY_ASSIGN(detail.project, read_summary(stmt));
  }
  MV_TRY_ASSIGN(detail.env_files, load_env_files(db, project_id));
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(detail.env_files.size());
  for (std::size_t i = 0; i < detail.env_files.size(); ++i) index.emplace(detail.env_files[i].id, i);
  MV_TRY(load_entries(db, project_id, detail.env_files, index));
  MV_TRY(load_parse_issues(db, project_id, detail.env_files, index));
  // The summary has just counted the rows: the list is sized once, not regrown while read.
  MV_TRY_ASSIGN(detail.health, load_health_findings(db, project_id,
                                                    static_cast<std::size_t>(detail.project.health_issue_count)));
  MV_TRY_ASSIGN(detail.git, load_git_findings(db, project_id));
  MV_TRY_ASSIGN(detail.snapshots, list_snapshots(db, project_id));
  return detail;
}

Result<std::vector<HealthFinding>> load_health_findings(Db& db, const std::string& project_id) {
  return load_health_findings(db, project_id, 0);
}

// SQLite would sort the whole rows, hundreds of thousands in a monorepo, at several times the
// cost of reading them; they are read in rowid order and sorted by the statement's rules here.
Result<std::vector<HealthFinding>> load_health_findings(Db& db, const std::string& project_id,
                                                        std::size_t expected) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id, project_id, env_file_id, key_name, severity, finding_type, message "
                                      "FROM health_findings WHERE project_id = ?1 ORDER BY rowid"));
  MV_TRY(stmt.bind(project_id));
  std::vector<HealthFinding> stored;
  stored.reserve(expected);
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    HealthFinding& f = stored.emplace_back();
    MV_TRY_ASSIGN(f.id, stmt.text(0));
    MV_TRY_ASSIGN(f.project_id, stmt.text(1));
    MV_TRY_ASSIGN(f.env_file_id, stmt.optional_text(2));
    MV_TRY_ASSIGN(f.key_name, stmt.optional_text(3));
    MV_TRY_ASSIGN(f.severity, stmt.text(4));
    MV_TRY_ASSIGN(f.finding_type, stmt.text(5));
    MV_TRY_ASSIGN(f.message, stmt.text(6));
  }
  put_in_reply_order(stored);
  return stored;
}

Result<std::vector<GitFinding>> load_git_findings(Db& db, const std::string& project_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT id, project_id, env_file_id, severity, finding_type, message "
                                      "FROM git_findings WHERE project_id = ?1 ORDER BY severity DESC, finding_type"));
  MV_TRY(stmt.bind(project_id));
  std::vector<GitFinding> findings;
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return findings;
    GitFinding f;
    MV_TRY_ASSIGN(f.id, stmt.text(0));
    MV_TRY_ASSIGN(f.project_id, stmt.text(1));
    MV_TRY_ASSIGN(f.env_file_id, stmt.text(2));
    MV_TRY_ASSIGN(f.severity, stmt.text(3));
    MV_TRY_ASSIGN(f.finding_type, stmt.text(4));
    MV_TRY_ASSIGN(f.message, stmt.text(5));
    findings.push_back(std::move(f));
  }
}

void write_project_summary_json(const ProjectSummary& summary, std::string& out) {
  JsonWriter w(out);
  write_summary(w, summary);
}

void write_project_summaries_json(const std::vector<ProjectSummary>& summaries, std::string& out) {
  JsonWriter w(out);
  w.begin_array();
  for (const ProjectSummary& s : summaries) write_summary(w, s);
  w.end_array();
}

void write_project_detail_json(const ProjectDetail& detail, std::string& out) {
  JsonWriter w(out);
  w.begin_object().key("project");
  write_summary(w, detail.project);
  w.key("env_files").begin_array();
  for (const EnvFileDetail& f : detail.env_files) write_env_file(w, f);
  w.end_array();
  w.key("health");
  write_health(w, detail.health);
  w.key("git");
  write_git(w, detail.git);
  w.key("snapshots");
  write_snapshots(w, detail.snapshots);
  w.end_object();
}

void write_health_findings_json(const std::vector<HealthFinding>& findings, std::string& out) {
  JsonWriter w(out);
  write_health(w, findings);
}

void write_git_findings_json(const std::vector<GitFinding>& findings, std::string& out) {
  JsonWriter w(out);
  write_git(w, findings);
}

Status append_project_detail_json(Db& db, const std::string& project_id, std::string& out,
                                  const StoredHealth* just_stored) {
  ProjectSummary summary;
  {
    MV_TRY_ASSIGN(Stmt stmt, db.prepare(std::string(kSummarySelect) + "WHERE p.id = ?1"));
    MV_TRY(stmt.bind(project_id));
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return AppError::not_found("project");
    MV_TRY_ASSIGN(summary, read_summary(stmt));
  }
  // Sized once from the row counts: regrowing a text of a hundred megabytes copies it each time,
  // into memory the system must first hand over page by page.
  MV_TRY_ASSIGN(Stmt count_issues, db.prepare("SELECT COUNT(*) FROM parse_issues pi JOIN env_files ef "
                                              "ON ef.id = pi.env_file_id WHERE ef.project_id = ?1"));
  MV_TRY(count_issues.bind(project_id));
  MV_TRY_ASSIGN(bool counted, count_issues.step());
  const std::int64_t issues = counted ? sqlite3_column_int64(count_issues.get(), 0) : 0;
  out.reserve(out.size() + 4096 + static_cast<std::size_t>(summary.health_issue_count) * 320 +
              static_cast<std::size_t>(summary.key_count) * 320 + static_cast<std::size_t>(issues) * 224);
  ask_for_huge_pages(out);
  out += "{\"project\":";
  write_project_summary_json(summary, out);
  out += ",\"env_files\":";
  MV_TRY(stream_env_files(db, project_id, out));
  out += ",\"health\":";
  bool written = false;
  if (just_stored != nullptr) write_stored_health(*just_stored, project_id, out, written);
  if (!written) {
    MV_TRY(stream_health_findings(db, project_id, static_cast<std::size_t>(summary.health_issue_count), out));
  }
  MV_TRY_ASSIGN(auto git, load_git_findings(db, project_id));
  MV_TRY_ASSIGN(auto snapshots, list_snapshots(db, project_id));
  out += ",\"git\":";
  write_git_findings_json(git, out);
  out += ",\"snapshots\":";
  JsonWriter w(out);
  write_snapshots(w, snapshots);
  out += '}';
  return {};
}

Result<std::string> load_project_detail_json(Db& db, const std::string& project_id) {
  std::string out;
  MV_TRY(append_project_detail_json(db, project_id, out));
  return out;
}

Result<std::string> respond_project_detail(Result<ProjectDetail> result) {
  if (!result.ok()) return result.take_error();
  std::string out;
  write_project_detail_json(result.value(), out);
  return out;
}

}  // namespace mirovan
