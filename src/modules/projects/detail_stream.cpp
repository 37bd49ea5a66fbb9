// A project's detail written straight from its rows into the reply text: a monorepo's detail
// holds hundreds of thousands of findings, and building a record of each only to write it out
// costs more than reading and writing them. Texts are read in place with the strict column checks
// (Stmt::text_view), column by column in statement order, so a row no scan would write fails the
// reply with the database error of its first bad column.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "modules/projects/detail.hpp"
#include "modules/projects/detail_json.hpp"
#include "modules/projects/finding_order.hpp"
#include "modules/projects/persist.hpp"
#include "shared/huge_pages.hpp"
#include "shared/json_writer.hpp"
#include "shared/order.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

constexpr std::string_view kMaskEmpty = "\"empty\"";
constexpr std::string_view kMaskSet = "\"********\"";

// A file's entries, read in stored order and written in line order (then key, in byte order).
// Stored order mostly is line order (an import writes rows so),
// and ordering positions here costs a fraction of SQLite's sorter, which would copy every row of
// a file of tens of thousands of keys through a sort of its own. The statement does not read the
// file id back: only a row whose env_file_id is text equal to the file's id matches it.
class EntryRows {
 public:
  Status read(Stmt& stmt, const std::string& file_id) {
    texts_.clear();
    rows_.clear();
    stmt.reset();
    MV_TRY(stmt.bind(file_id));
    while (true) {
      MV_TRY_ASSIGN(bool more, stmt.step());
      if (!more) return {};
      Row row;
      MV_TRY_ASSIGN(row.is_empty, stmt.flag(0));
      MV_TRY_ASSIGN(std::string_view id, stmt.text_view(1));
      MV_TRY_ASSIGN(std::string_view key_name, stmt.text_view(3));
      MV_TRY_ASSIGN(row.is_secret, stmt.flag(4));
      MV_TRY_ASSIGN(row.is_placeholder, stmt.flag(5));
      MV_TRY_ASSIGN(row.line_number, stmt.integer(6));
      MV_TRY_ASSIGN(std::string_view updated_at, stmt.text_view(7));
      row.start = texts_.size();
      row.id_size = id.size();
      row.key_size = key_name.size();
      row.updated_at_size = updated_at.size();
      texts_.append(id).append(key_name).append(updated_at);
      rows_.push_back(row);
    }
  }

  void write(std::string_view file_id_json, DetailJsonWriter& w) {
    order_positions(order_, rows_.size(), [this](std::size_t a, std::size_t b) {
      if (rows_[a].line_number != rows_[b].line_number) return rows_[a].line_number < rows_[b].line_number;
      return key(rows_[a]) < key(rows_[b]);
    });
    for (const std::size_t n : order_) {
      const Row& row = rows_[n];
      const std::string_view id = std::string_view(texts_).substr(row.start, row.id_size);
      const std::string_view updated_at =
          std::string_view(texts_).substr(row.start + row.id_size + row.key_size, row.updated_at_size);
      w.entry({JsonPiece::utf8(id), JsonPiece::json(file_id_json), JsonPiece::utf8(key(row)),
               JsonPiece::json(row.is_empty ? kMaskEmpty : kMaskSet), JsonPiece::json("null"), row.is_secret,
               row.is_empty, row.is_placeholder, row.line_number, JsonPiece::utf8(updated_at)});
    }
  }

 private:
  struct Row {
    std::size_t start = 0;  // of the id, then the key and updated_at, in texts_
    std::size_t id_size = 0;
    std::size_t key_size = 0;
    std::size_t updated_at_size = 0;
    std::int64_t line_number = 0;
    bool is_empty = false;
    bool is_secret = false;
    bool is_placeholder = false;
  };

  std::string_view key(const Row& row) const {
    return std::string_view(texts_).substr(row.start + row.id_size, row.key_size);
  }

  std::string texts_;
  std::vector<Row> rows_;
  std::vector<std::size_t> order_;
};

// A text column whose bytes mostly repeat from row to row (an issue's type and message): the
// JSON of the last bytes seen is kept, so a file of millions of blank lines checks and escapes
// each text once. Bytes that differ, or a column that is not text, go the strict way of
// text_view, so a bad row fails as it does everywhere else.
class RepeatedText {
 public:
  Result<JsonPiece> piece(const Stmt& stmt, int column) {
    sqlite3_stmt* row = stmt.get();
    if (known_ && sqlite3_column_type(row, column) == SQLITE_TEXT) {
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, column));
      if (data != nullptr && std::string_view(data, size) == raw_) return JsonPiece::json(json_);
    }
    MV_TRY_ASSIGN(std::string_view text, stmt.text_view(column));
    raw_.assign(text);
    json_.clear();
    append_valid_json_string(json_, text);
    known_ = true;
    return JsonPiece::json(json_);
  }

 private:
  bool known_ = false;
  std::string raw_;
  std::string json_;
};

// A row id as scans write it (36 lower-case hex digits and hyphens) needs no check or escape;
// anything else is read the strict way.
Result<JsonPiece> id_piece(const Stmt& stmt, int column) {
  sqlite3_stmt* row = stmt.get();
  if (sqlite3_column_type(row, column) == SQLITE_TEXT) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, column));
    if (data != nullptr && size == 36 && std::all_of(data, data + size, [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
        })) {
      return JsonPiece::plain(std::string_view(data, size));
    }
  }
  MV_TRY_ASSIGN(std::string_view text, stmt.text_view(column));
  return JsonPiece::utf8(text);
}

// Issues are stored in line order, so they are read in stored order and written as they come.
// Should a line number go back (rows not written by a scan), what was written is taken back and
// false is left in `in_order`, for the caller to write them from the statement that sorts. `stmt`
// comes bound to the file; it does not read the file id back, as only a row whose env_file_id is
// text equal to the file's id matches it: `file_id_json` is written in its place.
Status stream_parse_issues(Stmt& stmt, std::string_view file_id_json, DetailJsonWriter& w, bool& in_order) {
  const DetailJsonWriter::Mark start = w.mark();
  std::int64_t previous_line = INT64_MIN;
  in_order = true;
  RepeatedText issue_type;
  RepeatedText message;
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return {};
    MV_TRY_ASSIGN(JsonPiece id, id_piece(stmt, 0));
    MV_TRY_ASSIGN(JsonPiece type, issue_type.piece(stmt, 2));
    MV_TRY_ASSIGN(std::int64_t line_number, stmt.integer(3));
    MV_TRY_ASSIGN(JsonPiece text, message.piece(stmt, 4));
    // Checked once the row has been read whole: a bad column fails before an order does.
    if (line_number < previous_line) {
      in_order = false;
      w.rewind(start);
      stmt.reset();
      return {};
    }
    w.issue({id, JsonPiece::json(file_id_json), type, line_number, text});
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
    // NULL holds the file id's place (see EntryRows), so columns keep the numbers errors name.
    MV_TRY_ASSIGN(s.entries, db.prepare("SELECT is_empty, id, NULL, key_name, is_secret, is_placeholder, "
                                        "line_number, updated_at FROM env_entries WHERE env_file_id = ?1"));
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
// `file_id` was read with the strict checks; `file_id_json` is it written as JSON.
Status stream_file_issues(DetailStatements& s, const std::string& file_id, std::string_view file_id_json,
                          DetailJsonWriter& w) {
  MV_TRY_ASSIGN(std::optional<std::int64_t> first, issue_rowid(s.first_issue, file_id));
  if (!first) return {};
  MV_TRY_ASSIGN(std::optional<std::int64_t> last, issue_rowid(s.last_issue, file_id));
  s.issues_stored.reset();
  MV_TRY(s.issues_stored.bind(file_id, *first, last.value_or(*first)));
  bool in_order = true;
  MV_TRY(stream_parse_issues(s.issues_stored, file_id_json, w, in_order));
  if (in_order) return {};
  s.issues_sorted.reset();
  MV_TRY(s.issues_sorted.bind(file_id));
  return stream_parse_issues(s.issues_sorted, file_id_json, w, in_order);
}

Status stream_env_files(Db& db, const std::string& project_id, DetailJsonWriter& w) {
  MV_TRY_ASSIGN(DetailStatements s, DetailStatements::prepare(db));
  MV_TRY(s.files.bind(project_id));
  std::string file_id;
  std::string file_id_json;
  EntryRows entries;
  while (true) {
    MV_TRY_ASSIGN(bool row, s.files.step());
    if (!row) return {};
    MV_TRY_ASSIGN(std::string_view id, s.files.text_view(0));
    MV_TRY_ASSIGN(std::string_view relative_path, s.files.text_view(1));
    MV_TRY_ASSIGN(std::string_view environment_name, s.files.text_view(2));
    MV_TRY_ASSIGN(std::string_view file_hash, s.files.text_view(3));
    MV_TRY_ASSIGN(bool exists_on_disk, s.files.flag(4));
    MV_TRY_ASSIGN(std::optional<std::string_view> last_modified_at, s.files.optional_text_view(5));
    file_id.assign(id);
    w.begin_file({JsonPiece::utf8(id), JsonPiece::utf8(relative_path), JsonPiece::utf8(environment_name),
                  JsonPiece::utf8(file_hash), exists_on_disk, JsonPiece::optional_utf8(last_modified_at)});
    MV_TRY(entries.read(s.entries, file_id));
    file_id_json.clear();
    append_valid_json_string(file_id_json, file_id);
    entries.write(file_id_json, w);
    w.begin_issues();
    MV_TRY(stream_file_issues(s, file_id, file_id_json, w));
    w.end_file();
  }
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
      append_valid_json_string(json_.back(), *text);
    }
    last_ = found->second;
    return last_;
  }
  const std::vector<std::string_view>& raw() const { return raw_; }
  JsonPiece piece(std::uint32_t slot) const {
    return JsonPiece::json(slot == kNone ? std::string_view("null") : std::string_view(json_[slot]));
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

// The fields that rank a project's findings, gathered row by row in stored order as slots; the
// positions in reply order then come from reply_order_of_slots.
class FindingRanks {
 public:
  explicit FindingRanks(std::size_t expected) {
    pair_of_.reserve(expected);
    key_of_.reserve(expected);
  }

  struct Slots {
    std::uint32_t severity;
    std::uint32_t type;
    std::uint32_t key;  // TextTable::kNone for no key name
  };

  // Adds the next row's fields; their slots in the tables below.
  Slots add(std::string_view severity, std::string_view finding_type, std::optional<std::string_view> key) {
    const Slots slots{severities.slot(severity), types.slot(finding_type), keys.slot(key)};
    const std::pair<std::uint32_t, std::uint32_t> pair{slots.severity, slots.type};
    auto at = std::find(pair_slots_.begin(), pair_slots_.end(), pair);
    if (at == pair_slots_.end()) at = pair_slots_.insert(pair_slots_.end(), pair);
    pair_of_.push_back(static_cast<std::uint32_t>(at - pair_slots_.begin()));
    key_of_.push_back(slots.key == TextTable::kNone ? 0 : slots.key + 1);
    return slots;
  }

  std::vector<std::uint32_t> order() const {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for (const auto& [severity, type] : pair_slots_) pairs.emplace_back(severities.raw()[severity], types.raw()[type]);
    return reply_order_of_slots(pairs, keys.raw(), pair_of_, key_of_);
  }

  TextTable keys;
  TextTable severities;
  TextTable types;

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pair_slots_;  // (severity, type) slots
  std::vector<std::uint32_t> pair_of_;
  std::vector<std::uint32_t> key_of_;
};

// A health finding row as every finding query here selects it (kFindingColumns first), read with
// the strict checks in its column order, so a bad row fails the same way in every reply.
constexpr std::string_view kFindingColumns = "id, project_id, env_file_id, key_name, severity, finding_type, message";

struct FindingRow {
  std::string_view id;
  std::string_view project_id;
  std::optional<std::string_view> env_file_id;
  std::optional<std::string_view> key_name;
  std::string_view severity;
  std::string_view finding_type;
  std::string_view message;
};

Result<FindingRow> read_finding_row(const Stmt& stmt) {
  FindingRow row;
  MV_TRY_ASSIGN(row.id, stmt.text_view(0));
  MV_TRY_ASSIGN(row.project_id, stmt.text_view(1));
  MV_TRY_ASSIGN(row.env_file_id, stmt.optional_text_view(2));
  MV_TRY_ASSIGN(row.key_name, stmt.optional_text_view(3));
  MV_TRY_ASSIGN(row.severity, stmt.text_view(4));
  MV_TRY_ASSIGN(row.finding_type, stmt.text_view(5));
  MV_TRY_ASSIGN(row.message, stmt.text_view(6));
  return row;
}

// Scans store the findings in list order; the reply wants them in reply order. The rows are read
// once in stored order, each keeping its id and message as JSON in one buffer and its other
// fields as slots of small tables, then written in reply order.
Status stream_health_findings(Db& db, const std::string& project_id, std::size_t expected, DetailJsonWriter& w) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT " + std::string(kFindingColumns) +
                                      " FROM health_findings WHERE project_id = ?1 ORDER BY rowid"));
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
  FindingRanks ranks(expected);
  while (true) {
    MV_TRY_ASSIGN(bool more, stmt.step());
    if (!more) break;
    MV_TRY_ASSIGN(const FindingRow f, read_finding_row(stmt));
    Row& row = rows.emplace_back();
    row.id_at = texts.size();
    append_valid_json_string(texts, f.id);
    row.message_at = texts.size();
    append_valid_json_string(texts, f.message);
    row.end = texts.size();
    row.project = projects.slot(f.project_id);
    row.file = files.slot(f.env_file_id);
    const FindingRanks::Slots slots = ranks.add(f.severity, f.finding_type, f.key_name);
    row.severity = slots.severity;
    row.type = slots.type;
    row.key = slots.key;
  }

  const std::string_view text(texts);
  for (const std::uint32_t n : ranks.order()) {
    const Row& row = rows[n];
    w.finding({JsonPiece::json(text.substr(row.id_at, row.message_at - row.id_at)), projects.piece(row.project),
               files.piece(row.file), ranks.keys.piece(row.key), ranks.severities.piece(row.severity),
               ranks.types.piece(row.type), JsonPiece::json(text.substr(row.message_at, row.end - row.message_at))});
  }
  return {};
}

// The health findings a scan has just written, from memory, as stream_health_findings would
// read and write them. False when a text is not valid UTF-8: the rows would then fail to read as
// they always did, so nothing is written and the caller reads them back instead.
bool write_stored_health(const StoredHealth& stored, const std::string& project_id, DetailJsonWriter& w) {
  if (!is_valid_utf8(project_id)) return false;
  const DetailJsonWriter::Mark start = w.mark();
  const std::vector<HealthFindingDraft>& findings = stored.findings;
  const std::vector<std::uint32_t> order = reply_order(findings.size(), [&findings](std::size_t i) {
    return FindingSortFields{findings[i].severity(), findings[i].finding_type(), findings[i].key_name()};
  });
  std::string project_json;
  append_valid_json_string(project_json, project_id);
  std::unordered_map<const std::string*, std::string> file_json;
  std::string message;
  auto refuse = [&] {
    w.rewind(start);
    return false;
  };
  for (const std::uint32_t i : order) {
    const HealthFindingDraft& f = findings[i];
    JsonPiece file = JsonPiece::json("null");
    if (const std::string* file_id = stored.env_file_ids[i]; file_id != nullptr) {
      auto [at, added] = file_json.try_emplace(file_id);
      if (added) {
        if (!is_valid_utf8(*file_id)) return refuse();
        append_valid_json_string(at->second, *file_id);
      }
      file = JsonPiece::json(at->second);
    }
    const std::optional<std::string_view> key = f.key_name();
    if (key && !is_valid_utf8(*key)) return refuse();
    message.clear();
    f.append_message(message);
    if (!is_valid_utf8(message)) return refuse();
    // The id is made here, in hex; severities and types are the scan's own few words.
    w.finding({JsonPiece::plain(stored.id(i)), JsonPiece::json(project_json), file, JsonPiece::optional_utf8(key),
               JsonPiece::plain(f.severity()), JsonPiece::plain(f.finding_type()), JsonPiece::utf8(message)});
  }
  return true;
}

// The page's cut of the stored findings: the first kPageFindingsPerSeverity of each severity in
// reply order. Every row is read with the strict checks of the full list, so a row the full reply
// would fail on fails this one the same way, but only the fields that rank a finding are kept;
// the few rows kept are then read again whole. A monorepo's detail thus writes a few dozen
// findings instead of cutting a hundred megabytes of them.
Status stream_page_health(Db& db, const std::string& project_id, std::size_t expected, DetailJsonWriter& w) {
  MV_TRY_ASSIGN(Stmt ranked, db.prepare("SELECT " + std::string(kFindingColumns) +
                                        ", rowid FROM health_findings WHERE project_id = ?1 ORDER BY rowid"));
  MV_TRY(ranked.bind(project_id));
  FindingRanks ranks(expected);
  std::vector<std::int64_t> rowids;
  std::vector<std::uint32_t> severity_of;
  rowids.reserve(expected);
  severity_of.reserve(expected);
  while (true) {
    MV_TRY_ASSIGN(bool more, ranked.step());
    if (!more) break;
    MV_TRY_ASSIGN(const FindingRow f, read_finding_row(ranked));
    MV_TRY_ASSIGN(std::int64_t rowid, ranked.integer(7));
    rowids.push_back(rowid);
    severity_of.push_back(ranks.add(f.severity, f.finding_type, f.key_name).severity);
  }

  MV_TRY_ASSIGN(Stmt row,
                db.prepare("SELECT " + std::string(kFindingColumns) + " FROM health_findings WHERE rowid = ?1"));
  std::vector<std::size_t> kept(ranks.severities.raw().size(), 0);
  for (const std::uint32_t n : ranks.order()) {
    if (kept[severity_of[n]] == kPageFindingsPerSeverity) continue;
    row.reset();
    MV_TRY(row.bind(rowids[n]));
    MV_TRY_ASSIGN(bool found, row.step());
    if (!found) continue;  // removed since by another process sharing the workspace
    ++kept[severity_of[n]];
    MV_TRY_ASSIGN(const FindingRow f, read_finding_row(row));
    w.finding({JsonPiece::utf8(f.id), JsonPiece::utf8(f.project_id), JsonPiece::optional_utf8(f.env_file_id),
               JsonPiece::optional_utf8(f.key_name), JsonPiece::utf8(f.severity), JsonPiece::utf8(f.finding_type),
               JsonPiece::utf8(f.message)});
  }
  return {};
}

}  // namespace

Status append_project_detail_json(Db& db, const std::string& project_id, std::string& out,
                                  const StoredHealth* just_stored, DetailForm form) {
  MV_TRY_ASSIGN(const ProjectSummary summary, load_project_summary(db, project_id));
  // Sized once from the row counts: regrowing a text of a hundred megabytes copies it each time,
  // into memory the system must first hand over page by page.
  MV_TRY_ASSIGN(Stmt count_issues, db.prepare("SELECT COUNT(*) FROM parse_issues pi JOIN env_files ef "
                                              "ON ef.id = pi.env_file_id WHERE ef.project_id = ?1"));
  MV_TRY(count_issues.bind(project_id));
  MV_TRY_ASSIGN(bool counted, count_issues.step());
  const std::int64_t issues = counted ? sqlite3_column_int64(count_issues.get(), 0) : 0;
  const std::size_t written_findings =
      form == DetailForm::Full ? static_cast<std::size_t>(summary.health_issue_count) : kPageFindingsPerSeverity * 4;
  out.reserve(out.size() + 4096 + written_findings * 320 + static_cast<std::size_t>(summary.key_count) * 320 +
              static_cast<std::size_t>(issues) * 224);
  ask_for_huge_pages(out);
  DetailJsonWriter w(out);
  w.begin(summary);
  MV_TRY(stream_env_files(db, project_id, w));
  w.begin_health();
  if (form == DetailForm::Page) {
    MV_TRY(stream_page_health(db, project_id, static_cast<std::size_t>(summary.health_issue_count), w));
  } else if (just_stored == nullptr || !write_stored_health(*just_stored, project_id, w)) {
    MV_TRY(stream_health_findings(db, project_id, static_cast<std::size_t>(summary.health_issue_count), w));
  }
  MV_TRY_ASSIGN(const std::vector<GitFinding> git, load_git_findings(db, project_id));
  MV_TRY_ASSIGN(const std::vector<SnapshotSummary> snapshots, list_snapshots(db, project_id));
  std::optional<std::size_t> health_count;
  if (form == DetailForm::Page) health_count = static_cast<std::size_t>(summary.health_issue_count);
  w.end(git, snapshots, health_count);
  return {};
}

Result<std::string> load_project_detail_json(Db& db, const std::string& project_id, DetailForm form) {
  std::string out;
  MV_TRY(append_project_detail_json(db, project_id, out, nullptr, form));
  return out;
}

Result<std::string> load_health_findings_json(Db& db, const std::string& project_id) {
  std::string out = "[";
  DetailJsonWriter w(out);
  MV_TRY(stream_health_findings(db, project_id, 0, w));
  out += ']';
  return out;
}

}  // namespace mirovan
