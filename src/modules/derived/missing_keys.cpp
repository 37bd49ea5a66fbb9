/*
 * Gives a target env file the keys that an example file has and it lacks, with one value for all
 * of them. Both commands work out the missing keys from stored rows, inside the transaction that
 * inserts the new ones, and pass the result to finish_write. add_missing_keys_from_example writes
 * the file first and takes each row's line number from the text it wrote; generate_from_example
 * opens no file itself and numbers its rows after the last stored line.
 */
#include "modules/derived/missing_keys.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>

#include "modules/derived/not_read.hpp"
#include "modules/derived/value_mode.hpp"
#include "modules/projects/detail.hpp"
#include "modules/projects/entry_rows.hpp"
#include "modules/projects/persist.hpp"
#include "modules/snapshots/snapshots.hpp"
#include "modules/variables/env_file.hpp"
#include "modules/variables/line_ends.hpp"
#include "modules/variables/line_form.hpp"
#include "modules/variables/service.hpp"
#include "shared/clock.hpp"
#include "shared/crypto.hpp"
#include "shared/env_parser.hpp"
#include "shared/ids.hpp"
#include "shared/json_writer.hpp"
#include "shared/target_path.hpp"

namespace mirovan {
namespace {

Result<std::int64_t> last_line_number(Db& db, std::string_view env_file_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT COALESCE(MAX(line_number), 0) FROM env_entries WHERE env_file_id = ?1"));
  MV_TRY(stmt.bind(env_file_id));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return AppError::no_rows();
  return stmt.integer(0);
}

// An unknown id is an error here, which stops generate_from_example before it inserts a row.
Result<std::string> project_of_env_file(Db& db, std::string_view env_file_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT project_id FROM env_files WHERE id = ?1"));
  MV_TRY(stmt.bind(env_file_id));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return AppError::no_rows();
  return stmt.text(0);
}

// Passed to read_file_to_edit as a function, so that its refusal of such content names the target
// file.
AppError non_utf8_target_error() { return AppError::message("target env file contains non-UTF-8 content"); }

constexpr const char* kGeneratedReason = "Generated from example";

}  // namespace

// Line order is lost here, which is fine for the target, whose keys are only looked up; the
// example's keys stay in a vector because their order decides where new lines go.
Result<std::set<std::string>> load_key_set(Db& db, std::string_view env_file_id) {
  MV_TRY_ASSIGN(std::vector<std::string> keys, load_keys_in_line_order(db, env_file_id));
  return std::set<std::string>(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
}

// What remains keeps its order: B, A, C against a target with A gives B, C. The list is taken by
// value, so callers can move theirs in.
std::vector<std::string> retain_missing_keys(std::vector<std::string> example_keys,
                                             const std::set<std::string>& target_keys) {
  std::erase_if(example_keys, [&](const std::string& key) { return target_keys.contains(key); });
  return example_keys;
}

Result<std::string> add_missing_keys_from_example(AppState& state, const AddMissingKeysFromExampleRequest& request,
                                                  DetailForm form) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard lock(state.db_lock);
  Db& db = state.db;

  MV_TRY_ASSIGN(std::string value, value_for_mode(request.value_mode));
  // From the lookups and hash checks to the stored hashes in one transaction, so that an edit
  // from another process cannot come in between; a failure, the COMMIT's included, puts the file
  // back.
  FileRestore restore;
  // `restore` is declared outside this lambda because with_transaction still needs it after the
  // body has returned, when a COMMIT may fail.
  auto body = [&]() -> Result<std::string> {
    MV_TRY_ASSIGN(const EnvFileLocation example, locate_env_file(db, request.example_env_file_id));
    MV_TRY_ASSIGN(const EnvFileLocation target, locate_env_file(db, request.target_env_file_id));
    // The new rows are sealed under the target's project id and the reply shows that one project,
    // so a difference in either id or root ends the call before a file is read.
    if (example.project_id != target.project_id || example.root_path != target.root_path) {
      return AppError::message("example and target env files must belong to the same project");
    }
    // System calls end a path at its first NUL, so a stored path containing one would name another
    // file. The target's root was just found equal to the example's and needs no check of its own.
    MV_TRY(ensure_no_nul(example.root_path));
    MV_TRY(ensure_no_nul(example.relative_path));
    MV_TRY(ensure_no_nul(target.relative_path));
    MV_TRY(refuse_file_not_read(db, request.example_env_file_id, example));
    // The example must be readable and unchanged, although its keys come from the database.
    MV_TRY(ensure_file_unchanged(example));
    MV_TRY(refuse_file_not_read(db, request.target_env_file_id, target));
    MV_TRY_ASSIGN(FileToEdit file, read_file_to_edit(target, {.not_utf8 = non_utf8_target_error}));

    MV_TRY_ASSIGN(std::set<std::string> present, load_key_set(db, request.target_env_file_id));
    MV_TRY_ASSIGN(std::vector<std::string> example_keys, load_keys_in_line_order(db, request.example_env_file_id));
    const std::vector<std::string> missing = retain_missing_keys(std::move(example_keys), present);
    // With nothing to add, the file is not written and finish_write is not called; the reply is
    // the project's detail as it stands.
    if (missing.empty()) return load_project_detail_json(db, target.project_id, form);

    // Each a new last line, after the former content ended with a line end.
    MV_TRY_ASSIGN(const WrittenText written,
                  write_values_to_file(restore, std::move(file), new_entry_writes(missing, value)));
    // `written` lives until the body returns, so this reference and the pointer given to
    // finish_write stay valid.
    const std::string& text = written.text;

    // A row per added key, on the line the parser reads it from: the key's last, the one every
    // reader and the next scan take.
    const std::string now = now_rfc3339();
    const ParsedEnvFile parsed = parse_env_text(text);
    // The keys are views, so `parsed` must outlive this map.
    std::map<std::string_view, std::int64_t> lines;  // into `parsed`
    for (const ParsedEntry& entry : parsed.entries) {
      lines[entry.key] = static_cast<std::int64_t>(entry.line_number);
    }
    MV_TRY_ASSIGN(EntryInsert insert, EntryInsert::prepare(db, ExistingEntry::Refuse));
    const bool is_placeholder = looks_like_placeholder(value);
    for (const std::string& key_name : missing) {
      // Each key is sealed on its own, although the value is the same, because the associated data
      // names project, file and key; a record copied to another key's row would not open.
      MV_TRY_ASSIGN(
          const EncryptedRecord sealed,
          encrypt_record(key.view(), value, entry_aad(target.project_id, request.target_env_file_id, key_name)));
      const auto line = lines.find(key_name);
      // By now the file has been written, so this error counts on the rollback and on `restore` to
      // undo both the rows and the text.
      if (line == lines.end()) return AppError::message("missing key " + key_name + " was not read back");
      MV_TRY(insert.run(new_id(), request.target_env_file_id, key_name, {sealed, value.empty(), is_placeholder},
                        line->second, now));
    }
    const std::string reason = "Added missing keys to " + target.relative_path + " from " + example.relative_path;
    MV_TRY(finish_write(db, key.view(),
                        {.project_id = target.project_id,
                         .env_file_id = request.target_env_file_id,
                         .text = &text,
                         .reason = reason.c_str(),
                         .now = now}));
    // Read inside the transaction and after finish_write, so the reply already includes the added
    // keys.
    return load_project_detail_json(db, target.project_id, form);
  };
  return with_transaction(db, body, restore);
}

Result<std::vector<GeneratedEntry>> generate_from_example(AppState& state, const GenerateFromExampleRequest& request) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  const std::string value = request.default_value.value_or(std::string());
  // A value no line of the file could ever take is refused before anything waits.
  MV_TRY(refuse_line_past_limit("", value));
  std::lock_guard lock(state.db_lock);
  Db& db = state.db;
  const std::string& target_id = request.target_env_file_id;
  const bool is_empty = value.empty();
  const bool is_placeholder = looks_like_placeholder(value);

  // All rows and the snapshot, or nothing.
  return with_transaction(db, [&]() -> Result<std::vector<GeneratedEntry>> {
    MV_TRY_ASSIGN(const std::string project_id, project_of_env_file(db, target_id));
    MV_TRY_ASSIGN(std::vector<std::string> example_keys, load_keys_in_line_order(db, request.example_env_file_id));
    MV_TRY_ASSIGN(std::set<std::string> present, load_key_set(db, target_id));
    // Read in the same transaction as the inserts, so no other writer can add entries between this
    // number and its use.
    MV_TRY_ASSIGN(std::int64_t line_number, last_line_number(db, target_id));
    const std::vector<std::string> missing = retain_missing_keys(std::move(example_keys), present);
    // A pass of its own, so that one unusable name is refused before anything is encrypted or
    // inserted.
    for (const std::string& key_name : missing) MV_TRY(check_writable_key(key_name));

    MV_TRY_ASSIGN(EntryInsert insert, EntryInsert::prepare(db, ExistingEntry::Refuse));
    std::vector<GeneratedEntry> generated;
    std::vector<ParsedEntry> added;  // for their findings
    for (const std::string& key_name : missing) {
      ++line_number;
      const std::string id = new_id();
      MV_TRY_ASSIGN(EncryptedRecord record,
                    encrypt_record(key.view(), value, entry_aad(project_id, target_id, key_name)));
      MV_TRY(insert.run(id, target_id, key_name, {record, is_empty, is_placeholder}, line_number, now_rfc3339()));
      // The reply's entry leaves the value out, while the one in `added` below carries it in plain
      // text for finish_write.
      generated.push_back({key_name, target_id, line_number});
      added.push_back({key_name, value, static_cast<std::size_t>(line_number), is_empty, is_placeholder});
    }
    // No text was written here, so the entries themselves are handed over in `added`, where the
    // other command passes `text`.
    MV_TRY(finish_write(
        db, key.view(),
        {.project_id = project_id, .env_file_id = target_id, .added = &added, .reason = kGeneratedReason}));
    return generated;
  });
}

// An empty list gives [], so a caller gets an array even when no key was missing.
void write_generated_entries_json(const std::vector<GeneratedEntry>& entries, std::string& out) {
  JsonWriter writer(out);
  writer.begin_array();
  for (const GeneratedEntry& entry : entries) {
    writer.begin_object()
        .string_field("key_name", entry.key_name)
        .string_field("env_file_id", entry.env_file_id)
        .int_field("line_number", entry.line_number)
        .end_object();
  }
  writer.end_array();
}

// Takes the result by value so that an error can be moved out unchanged; JSON is written for a
// success only.
Result<std::string> respond_generated_entries(Result<std::vector<GeneratedEntry>> result) {
  if (!result.ok()) return result.take_error();
  std::string out;
  write_generated_entries_json(result.value(), out);
  return out;
}

}  // namespace mirovan
