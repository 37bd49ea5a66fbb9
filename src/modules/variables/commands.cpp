#include "modules/variables/commands.hpp"

#include <mutex>
#include <optional>

#include "modules/projects/detail.hpp"
#include "modules/projects/entry_rows.hpp"
#include "modules/snapshots/snapshots.hpp"
#include "modules/variables/edit_lines.hpp"
#include "modules/variables/env_file.hpp"
#include "modules/variables/line_ends.hpp"
#include "modules/variables/line_form.hpp"
#include "modules/variables/service.hpp"
#include "shared/clock.hpp"
#include "shared/crypto.hpp"
#include "shared/entry_value.hpp"
#include "shared/env_parser.hpp"
#include "shared/ids.hpp"

namespace mirovan {
namespace {

Status store_entry_value(Db& db, std::string_view key, const EntryLocation& entry, std::string_view entry_id,
                         std::string_view value) {
  MV_TRY_ASSIGN(EncryptedRecord sealed,
                encrypt_record(key, value, entry_aad(entry.project_id, entry.env_file_id, entry.key_name)));
  return execute(db,
                 "UPDATE env_entries SET value_ciphertext = ?1, value_nonce = ?2, value_tag = ?3, is_empty = ?4, "
                 "is_placeholder = ?5, updated_at = ?6 WHERE id = ?7",
                 sealed.ciphertext, sealed.nonce, sealed.tag, value.empty(), looks_like_placeholder(value),
                 now_rfc3339(), entry_id);
}

// The number the new entry gets: its appended line as the parser reads it, else the line count.
// A file whose stored hash is empty may already define the key on an earlier line; the appended
// line is then the last of the key, the one whose value every reader and the next scan take, so
// it is the line the entry's later edits must rewrite.
std::int64_t added_line_number(std::string_view text, std::string_view key_name) {
  std::optional<std::size_t> found;
  for (const ParsedEntry& entry : parse_env_text(text).entries) {
    if (entry.key == key_name) found = entry.line_number;
  }
  return static_cast<std::int64_t>(found.value_or(split_lines(text).size()));
}

Status insert_entry(Db& db, std::string_view key, const EnvFileLocation& file, const AddEnvEntryRequest& request,
                    std::int64_t line_number, std::string_view now) {
  MV_TRY_ASSIGN(EncryptedRecord sealed,
                encrypt_record(key, request.value, entry_aad(file.project_id, request.env_file_id, request.key_name)));
  MV_TRY_ASSIGN(EntryInsert insert, EntryInsert::prepare(db, ExistingEntry::Refuse));
  return insert.run(new_id(), request.env_file_id, request.key_name,
                    {sealed, request.value.empty(), looks_like_placeholder(request.value)}, line_number, now);
}

// A key the file already holds is refused in words before anything is written, rather than by
// the unique index after the file on disk was rewritten.
Status refuse_existing_key(Db& db, const EnvFileLocation& file, const AddEnvEntryRequest& request) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT 1 FROM env_entries WHERE env_file_id = ?1 AND key_name = ?2"));
  MV_TRY(stmt.bind(request.env_file_id, request.key_name));
  MV_TRY_ASSIGN(bool found, stmt.step());
  if (found) return AppError::message(request.key_name + " already exists in " + file.relative_path);
  return {};
}

// Drops every line that defines the entry's key, so that no reader reads it any more, and writes
// the file through `restore`; none when the file is gone from disk and nothing is written. The
// store holds one row per key of a file, so no row is left for a line.
Result<std::optional<std::string>> remove_entry_lines(const EnvFileLocation& location, std::string_view key_name,
                                                      FileRestore& restore) {
  MV_TRY_ASSIGN(FileToEdit file, read_file_to_edit(location, {.missing = MissingFile::Allow}));
  if (!file.text) return std::optional<std::string>();

  EditLines lines(*file.text);
  remove_key_lines(lines, key_name);
  std::string text = lines.text_or_mark();
  const WrittenKey dropped[] = {{key_name, std::nullopt}};
  MV_TRY(write_edited_file(restore, std::move(file), text, dropped, lines.origins()));
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<EntryLocation> load_entry_location(Db& db, std::string_view entry_id) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare("SELECT ef.project_id, ef.id, ee.key_name FROM env_entries ee "
                                      "JOIN env_files ef ON ef.id = ee.env_file_id WHERE ee.id = ?1"));
  MV_TRY(stmt.bind(entry_id));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return AppError::not_found("env entry");
  EntryLocation location;
  MV_TRY_ASSIGN(location.project_id, stmt.text(0));
  MV_TRY_ASSIGN(location.env_file_id, stmt.text(1));
  MV_TRY_ASSIGN(location.key_name, stmt.text(2));
  return location;
}

Result<std::string> reveal_env_value(AppState& state, const std::string& entry_id) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard lock(state.db_lock);
  return load_entry_value(state.db, key.view(), entry_id);
}

// Every command below decides inside its transaction: the entry, the file row and the stored
// hash it acts on are read after BEGIN IMMEDIATE, so a row another process changed or removed
// meanwhile is what the command meets (and refuses), never what it read before waiting.

Result<std::string> update_env_value(AppState& state, const UpdateEnvValueRequest& request, DetailForm form) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  // A file holding such a value would be past what a scan reads: refused before anything waits.
  MV_TRY(refuse_unreadable_value(request.value));
  std::lock_guard lock(state.db_lock);
  Db& db = state.db;
  FileRestore restore;
  return with_transaction(
      db,
      [&]() -> Result<std::string> {
        MV_TRY_ASSIGN(const EntryLocation entry, load_entry_location(db, request.entry_id));
        MV_TRY_ASSIGN(const EnvFileLocation file, locate_env_file(db, entry.env_file_id));
        // The file first, so that a value it cannot take is refused before it is sealed.
        const auto new_value = [&](std::string_view) -> Result<std::string> { return request.value; };
        MV_TRY_ASSIGN(const WrittenText written, write_entry_values(db, key.view(), file, entry.env_file_id,
                                                                    {request.entry_id}, restore, new_value));
        MV_TRY(store_entry_value(db, key.view(), entry, request.entry_id, request.value));
        MV_TRY(finish_write(db, key.view(),
                            {.project_id = entry.project_id,
                             .env_file_id = entry.env_file_id,
                             .text = &written.text,
                             .renumber = written.lines_moved,
                             .reason = kValueUpdatedReason}));
        return load_project_detail_json(db, entry.project_id, form);
      },
      restore);
}

Result<std::string> add_env_entry(AppState& state, const AddEnvEntryRequest& request, DetailForm form) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  // Refused before anything waits: a key past the bound, or a line that would take the file past
  // the write limit (an added line only ever makes a file larger).
  MV_TRY(refuse_long_key(request.key_name));
  MV_TRY(refuse_line_past_limit(request.key_name, request.value));
  std::lock_guard lock(state.db_lock);
  Db& db = state.db;
  // The disk is put back as it was when a later step fails: the former file, or the file removed
  // when the write created it.
  FileRestore restore;
  return with_transaction(
      db,
      [&]() -> Result<std::string> {
        MV_TRY_ASSIGN(const EnvFileLocation location, locate_env_file(db, request.env_file_id));
        MV_TRY(refuse_line_breaks(request.key_name));
        // A key the parser would not read back would be lost or renamed by the next scan. It is
        // refused before any message names it whole: such a key is often a pasted "NAME=value".
        MV_TRY(check_writable_key(request.key_name));
        MV_TRY(refuse_existing_key(db, location, request));
        MV_TRY(check_writable_value(request.value));

        // A stored path (one from a bundle, say) never leads the new file through a link.
        MV_TRY_ASSIGN(FileToEdit file, read_file_to_edit(location, {.missing = MissingFile::Allow}));
        const ValueWrite added[] = {{request.key_name, request.value, std::nullopt}};
        MV_TRY_ASSIGN(const WrittenText written, write_values_to_file(restore, std::move(file), added));
        const std::string& text = written.text;

        const std::int64_t line_number = added_line_number(text, request.key_name);
        const std::string now = now_rfc3339();
        MV_TRY(insert_entry(db, key.view(), location, request, line_number, now));
        MV_TRY(finish_write(db, key.view(),
                            {.project_id = location.project_id,
                             .env_file_id = request.env_file_id,
                             .text = &text,
                             .reason = kEntryAddedReason,
                             .now = now}));
        return load_project_detail_json(db, location.project_id, form);
      },
      restore);
}

Result<std::string> delete_env_entry(AppState& state, const DeleteEnvEntryRequest& request, DetailForm form) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard lock(state.db_lock);
  Db& db = state.db;
  FileRestore restore;
  return with_transaction(
      db,
      [&]() -> Result<std::string> {
        // An entry another process deleted since the request was made is no longer found: a
        // second delete of one entry is refused, and a line re-added since is left alone.
        MV_TRY_ASSIGN(const EntryLocation entry, load_entry_location(db, request.entry_id));
        MV_TRY(execute(db, "DELETE FROM env_entries WHERE id = ?1", request.entry_id));
        MV_TRY_ASSIGN(const EnvFileLocation location, locate_env_file(db, entry.env_file_id));
        MV_TRY_ASSIGN(const std::optional<std::string> text, remove_entry_lines(location, entry.key_name, restore));
        MV_TRY(finish_write(db, key.view(),
                            {.project_id = entry.project_id,
                             .env_file_id = entry.env_file_id,
                             .text = text ? &*text : nullptr,
                             .renumber = true,
                             .reason = kEntryDeletedReason}));
        return load_project_detail_json(db, entry.project_id, form);
      },
      restore);
}

// Writes the stored values of the entries back into their lines and records the new hash.
Result<std::string> write_env_file(AppState& state, const WriteEnvFileRequest& request, DetailForm form) {
  MV_TRY_ASSIGN(SecretBytes key, require_unlocked_key(state));
  std::lock_guard lock(state.db_lock);
  Db& db = state.db;
  FileRestore restore;
  return with_transaction(
      db,
      [&]() -> Result<std::string> {
        MV_TRY_ASSIGN(const EnvFileLocation location, locate_env_file(db, request.env_file_id));
        MV_TRY_ASSIGN(const WrittenText written,
                      write_entry_values(db, key.view(), location, request.env_file_id, request.entry_ids, restore));
        MV_TRY(finish_write(db, key.view(),
                            {.project_id = location.project_id,
                             .env_file_id = request.env_file_id,
                             .text = &written.text,
                             .renumber = written.lines_moved}));
        return load_project_detail_json(db, location.project_id, form);
      },
      restore);
}

}  // namespace mirovan
