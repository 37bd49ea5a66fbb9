#include "modules/variables/env_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <unordered_map>

#include "modules/variables/edit_lines.hpp"
#include "modules/variables/line_ends.hpp"
#include "modules/variables/line_form.hpp"
#include "modules/projects/persist.hpp"
#include "modules/scanner/scanner.hpp"
#include "modules/snapshots/snapshots.hpp"
#include "modules/variables/reader_check.hpp"
#include "modules/variables/service.hpp"
#include "shared/clock.hpp"
#include "shared/entry_value.hpp"
#include "shared/env_parser.hpp"
#include "shared/hash.hpp"
#include "shared/near_lookup.hpp"
#include "shared/secret.hpp"
#include "shared/text.hpp"

namespace mirovan {

Result<EnvFileLocation> locate_env_file(Db& db, std::string_view env_file_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT p.id, p.root_path, ef.relative_path, ef.file_hash FROM env_files ef "
                                      "JOIN projects p ON p.id = ef.project_id WHERE ef.id = ?1"));
  MV_TRY(stmt.bind(env_file_id));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return AppError::not_found("env file");
  EnvFileLocation location;
  MV_TRY_ASSIGN(location.project_id, stmt.text(0));
  MV_TRY_ASSIGN(location.root_path, stmt.text(1));
  MV_TRY_ASSIGN(location.relative_path, stmt.text(2));
  MV_TRY_ASSIGN(location.file_hash, stmt.text(3));
  return location;
}

Result<ProjectFile> open_env_file(const EnvFileLocation& location) {
  return ProjectFile::open(location.root_path, location.relative_path);
}

Result<std::optional<std::string>> read_file_if_present(const ProjectFile& file, std::optional<std::uint64_t> limit) {
  const std::size_t max_bytes = limit ? static_cast<std::size_t>(*limit) : kNoSizeLimit;
  MV_TRY_ASSIGN(std::optional<RegularFileContent> content, file.read(max_bytes));
  if (!content) return std::optional<std::string>{};
  if (content->exceeds_limit) return AppError::message(kTooLargeMessage);
  return std::optional<std::string>(std::move(content->bytes));
}

Result<RegularFileContent> ensure_file_unchanged(const EnvFileLocation& location) {
  MV_TRY_ASSIGN(const ProjectFile file, open_env_file(location));
  MV_TRY_ASSIGN(std::optional<RegularFileContent> content, file.read());
  if (!content) return AppError::io_errno(ENOENT);
  MV_TRY(check_file_hash(content->bytes, location.file_hash));
  return std::move(*content);
}

Result<FileToEdit> read_file_to_edit(const EnvFileLocation& location, EditRead how) {
  MV_TRY_ASSIGN(ProjectFile disk, open_env_file(location));
  // As much as a scan reads: a file the scan read can always be edited back under the limit.
  MV_TRY_ASSIGN(std::optional<RegularFileContent> content, disk.read(kScanLimitBytes));
  if (!content) {
    if (how.missing == MissingFile::Refuse) return AppError::io_errno(ENOENT);
    return FileToEdit{std::move(disk), std::nullopt};
  }
  if (content->exceeds_limit) return AppError::message(kTooLargeMessage);
  std::string& text = content->bytes;
  if (!is_valid_utf8(text)) return how.not_utf8();
  MV_TRY(check_file_hash(text, location.file_hash));
  MV_TRY(refuse_bare_carriage_returns(text));
  return FileToEdit{std::move(disk), std::move(text), content->device, content->inode};
}

Status check_write_limit(std::size_t written, std::size_t former) {
  if (written > kWriteLimitBytes && written > former) return AppError::message(kTooLargeMessage);
  return {};
}

Result<std::vector<std::string>> load_keys_in_line_order(Db& db, std::string_view env_file_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT key_name FROM env_entries WHERE env_file_id = ?1 "
                                      "ORDER BY line_number, key_name"));
  MV_TRY(stmt.bind(env_file_id));
  std::vector<std::string> keys;
  for (;;) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    MV_TRY_ASSIGN(std::string key_name, stmt.text(0));
    keys.push_back(std::move(key_name));
  }
  return keys;
}

Result<EntryKeyLine> load_entry_key_line(Db& db, std::string_view entry_id, std::string_view env_file_id) {
  MV_TRY_ASSIGN(Stmt stmt,
                db.prepare("SELECT key_name, line_number FROM env_entries WHERE id = ?1 AND env_file_id = ?2"));
  MV_TRY(stmt.bind(entry_id, env_file_id));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return AppError::no_rows();
  EntryKeyLine found;
  MV_TRY_ASSIGN(found.key_name, stmt.text(0));
  MV_TRY_ASSIGN(found.line_number, stmt.integer(1));
  return found;
}

namespace {

// The line each parsed key ends on (a key on two lines keeps its later one), as an SQL function
// of a row's key_name: NULL for a key the text does not define. The UPDATE asks twice per row
// (its WHERE, then its SET), so the last answer is kept. Rows mostly come in the order of their
// lines, so with every key on one line the next parsed entry is tried before any index.
struct ParsedKeyAt {
  const std::vector<ParsedEntry>* entries;
  std::string_view operator()(std::size_t at) const { return (*entries)[at].key; }
};

struct LineOfKey {
  explicit LineOfKey(const ParsedEnvFile& parsed)
      : entries(parsed.entries), positions(entries.size(), ParsedKeyAt{&entries}) {
    const bool repeats = std::any_of(parsed.issues.begin(), parsed.issues.end(),
                                     [](const ParseIssue& issue) { return issue.issue_type == "duplicate"; });
    if (!repeats) return;
    later_lines.emplace();
    later_lines->reserve(entries.size());
    for (const ParsedEntry& entry : entries) later_lines->insert_or_assign(entry.key, entry.line_number);
  }

  std::optional<std::int64_t> line_of(std::string_view key) {
    if (later_lines) {
      const auto found = later_lines->find(key);
      if (found == later_lines->end()) return std::nullopt;
      return found->second;
    }
    const auto at = positions.find(key, next);
    if (!at) return std::nullopt;
    next = *at + 1;
    return static_cast<std::int64_t>(entries[*at].line_number);
  }

  const std::vector<ParsedEntry>& entries;
  NearLookup<ParsedKeyAt> positions;
  std::optional<std::unordered_map<std::string_view, std::int64_t>> later_lines;  // when a key repeats
  std::size_t next = 0;
  std::string last_key;
  std::optional<std::int64_t> last_line;
  bool asked = false;
};

void renumbered_line(sqlite3_context* context, int, sqlite3_value** args) {
  auto* of = static_cast<LineOfKey*>(sqlite3_user_data(context));
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  const std::string_view key =
      text != nullptr ? std::string_view(text, sqlite3_value_bytes(args[0])) : std::string_view();
  if (!of->asked || key != of->last_key) {
    of->last_line = text != nullptr ? of->line_of(key) : std::nullopt;
    of->last_key.assign(key);
    of->asked = text != nullptr;
  }
  if (of->last_line) {
    sqlite3_result_int64(context, *of->last_line);
  } else {
    sqlite3_result_null(context);
  }
}

constexpr const char* kRenumberedLine = "mirovan_renumbered_line";

}  // namespace

// One UPDATE over the file's rows, each row's new number looked up by its key, rather than one
// statement per parsed entry: the rows end the same (every defined key on its last line, at
// `now`; the others as they were), and a file of tens of thousands of keys is not that many
// index searches and statement runs.
Status renumber_entries(Db& db, std::string_view env_file_id, std::string_view text, std::string_view now) {
  return renumber_entries(db, env_file_id, parse_env_text(text), now);
}

Status renumber_entries(Db& db, std::string_view env_file_id, const ParsedEnvFile& parsed, std::string_view now) {
  LineOfKey lines(parsed);
  if (sqlite3_create_function_v2(db.get(), kRenumberedLine, 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, &lines, renumbered_line,
                                 nullptr, nullptr, nullptr) != SQLITE_OK) {
    return db.last_error(sqlite3_errcode(db.get()));
  }
  // No test of the key in the WHERE: it would let SQLite walk the rows through the (file, key)
  // index, in key order, where the file-id index gives them in stored order, which is mostly the
  // order of their lines. A row whose key has no line is written back as it was.
  Status updated = execute(db,
                           "UPDATE env_entries SET "
                           "line_number = coalesce(mirovan_renumbered_line(key_name), line_number), "
                           "updated_at = iif(mirovan_renumbered_line(key_name) IS NULL, updated_at, ?2) "
                           "WHERE env_file_id = ?1",
                           env_file_id, now);
  sqlite3_create_function_v2(db.get(), kRenumberedLine, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
  return updated;
}

Status store_file_hash(Db& db, std::string_view env_file_id, std::string_view text, std::string_view now) {
  return execute(db, "UPDATE env_files SET file_hash = ?1, last_modified_at = ?2, updated_at = ?2 WHERE id = ?3",
                 sha256_hex(text), now, env_file_id);
}

FileRestore::~FileRestore() {
  if (former_) wipe_string(*former_);
}

Status FileRestore::write(FileToEdit file, std::string_view text) {
  MV_TRY(check_write_limit(text.size(), file.text ? file.text->size() : 0));
  file_ = std::move(file.disk);
  // Nothing stood at the name when it was read: anything there now is another program's.
  const bool creating = !file.text;
  if (!creating) {
    Result<std::optional<KeptFile>> kept = file_->keep();
    if (!kept.ok()) {
      // A file system without hard links puts the former bytes back by writing them.
      const AppError& error = kept.error();
      const bool no_links = is_os_error(error, EPERM) || is_os_error(error, EOPNOTSUPP) || is_os_error(error, EMLINK) ||
                            is_os_error(error, EXDEV);
      if (!no_links) return kept.take_error();
      former_ = std::move(file.text);
    } else if (!kept.value() || !kept.value()->is(file.device, file.inode)) {
      return AppError::message(kModifiedExternallyMessage);
    } else {
      kept_.emplace(std::move(*kept.value()));
    }
  }
  AtomicWriteOptions options{.placed = &written_};
  if (creating) options.mode = AtomicWriteMode::CreateNew;
  Status written = file_->write(text, std::move(options));
  if (creating && !written_ && !written.ok() && is_os_error(written.error(), EEXIST)) {
    return AppError::message(kModifiedExternallyMessage);
  }
  return written;
}

Status FileRestore::put_back() {
  if (kept_) return kept_->put_back();
  if (former_) return file_->write(*former_);
  return file_->remove() ? Status() : AppError::io_errno(errno);
}

Status FileRestore::operator()(const AppError& failure) {
  if (!written_) return {};
  written_ = false;
  if (put_back().ok()) return {};
  return AppError::message(file_->relative_path() + " holds the new text, but the change was not stored (" +
                           app_error_to_string(failure) +
                           ") and the former text could not be put back; rescan the project before editing it");
}

Status write_edited_file(FileRestore& restore, FileToEdit file, std::string_view text,
                         std::span<const WrittenKey> written, std::span<const std::size_t> origins) {
  {
    const WriteCheck check(file.text ? std::string_view(*file.text) : std::string_view());
    if (const std::optional<ReadingFault> fault = check.fault(text, written, origins)) {
      return file_refusal(fault->reason);
    }
  }
  return restore.write(std::move(file), text);
}

Result<WrittenText> write_values_to_file(FileRestore& restore, FileToEdit file, std::span<const ValueWrite> writes) {
  WrittenText written_text;
  {
    // The check points into the file's text: it ends before the file moves on.
    const std::string_view before = file.text ? std::string_view(*file.text) : std::string_view();
    MV_TRY_ASSIGN(written_text, text_with_values(EditLines(before), WriteCheck(before), writes));
  }
  MV_TRY(restore.write(std::move(file), written_text.text));
  return written_text;
}

std::vector<ValueWrite> new_entry_writes(std::span<const std::string> keys, std::string_view value) {
  std::vector<ValueWrite> writes;
  writes.reserve(keys.size());
  for (const std::string& key_name : keys) writes.push_back({key_name, value, std::nullopt});
  return writes;
}

Result<std::string> new_file_text(std::span<const ValueWrite> writes) {
  if (writes.empty()) return std::string();
  MV_TRY_ASSIGN(WrittenText written, text_with_values(EditLines(""), WriteCheck(""), writes));
  return std::move(written.text);
}

namespace {

// The keys and values a rewrite sets, kept for the readers' check of the new text; the values
// are wiped when it is done.
class WrittenValues {
 public:
  WrittenValues() = default;
  WrittenValues(const WrittenValues&) = delete;
  WrittenValues& operator=(const WrittenValues&) = delete;
  ~WrittenValues() {
    for (std::string& value : values_) wipe_string(value);
  }

  void add(std::string_view key, std::string_view value, std::optional<EntryLines> entry) {
    writes_.push_back({keys_.emplace_back(key), values_.emplace_back(value), entry});
  }
  const std::vector<ValueWrite>& writes() const { return writes_; }

 private:
  std::deque<std::string> keys_;
  std::deque<std::string> values_;
  std::vector<ValueWrite> writes_;
};

}  // namespace

Result<WrittenText> write_entry_values(Db& db, std::string_view key, const EnvFileLocation& location,
                                       std::string_view env_file_id, const TextList& entry_ids, FileRestore& restore,
                                       const EntryValueSource& value_of) {
  MV_TRY_ASSIGN(FileToEdit file, read_file_to_edit(location));
  const EditLines lines(*file.text);  // to find each key's lines
  WrittenValues written;
  for (const std::string_view entry_id : entry_ids) {
    MV_TRY_ASSIGN(EntryKeyLine entry, load_entry_key_line(db, entry_id, env_file_id));
    MV_TRY_ASSIGN(std::string value, value_of ? value_of(entry_id) : load_entry_value(db, key, entry_id));
    // Rows that never passed the editor's check (generated defaults, bundle imports) may hold a
    // key the parser would not read back, which would write lines that read back as other keys.
    // The key is refused by name. A value with line breaks is written across lines, in quotes.
    if (Status readable = check_writable_key(entry.key_name); !readable.ok()) {
      wipe_string(value);
      return readable.take_error();
    }
    // The lines the key already has keep their "export " and their comment; a key without one
    // gets new last lines.
    written.add(entry.key_name, value, lines.find_entry(entry.key_name, entry.line_number));
    wipe_string(value);
  }

  return write_values_to_file(restore, std::move(file), written.writes());
}

Status finish_write(Db& db, std::string_view key, const WrittenFile& written) {
  const std::string now = written.now.empty() ? now_rfc3339() : std::string(written.now);
  ChangedRows changed{std::string(written.env_file_id)};
  ParsedEnvFile parsed;
  if (written.text != nullptr) {
    parsed = parse_env_text(*written.text);
    if (written.renumber) MV_TRY(renumber_entries(db, written.env_file_id, parsed, now));
    MV_TRY(store_file_hash(db, written.env_file_id, *written.text, now));
    MV_TRY(store_parse_issues(db, changed.env_file_id, parsed));
    changed.written = &parsed;
  } else {
    changed.added = written.added;
  }
  const std::string project_id(written.project_id);
  MV_TRY(refresh_health_findings(db, project_id, changed));
  if (written.reason == nullptr) return {};
  return create_snapshot(db, key, project_id, changed.env_file_id, written.reason);
}

}  // namespace mirovan
