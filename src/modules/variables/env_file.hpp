// Finding an env file through its row, reading it behind the on-disk hash guard (the one guarded
// read before every edit, and the read of a file that a new one is made from), and the row
// updates that follow a rewrite.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/variables/edit_lines.hpp"
#include "modules/variables/reader_check.hpp"
#include "platform/project_tree.hpp"
#include "shared/env_parser.hpp"
#include "shared/result.hpp"
#include "shared/sqlite.hpp"
#include "shared/text_list.hpp"

namespace mirovan {

struct EnvFileLocation {
  std::string project_id;
  std::string root_path;
  std::string relative_path;
  std::string file_hash;  // empty when none is recorded
};

struct EntryKeyLine {
  std::string key_name;
  std::int64_t line_number = 0;
};

// No row: NotFound "env file".
Result<EnvFileLocation> locate_env_file(Db& db, std::string_view env_file_id);
// The file's place below its project root, every folder on the way opened without following a
// link (platform/project_tree.hpp); every read and write of a project file goes through one.
Result<ProjectFile> open_env_file(const EnvFileLocation& location);

// Reads a regular file whole (a final symbolic link, a FIFO or a device is refused). With a
// limit, a larger file is refused with the too-large message before it is read. Only a missing
// file or folder on the way gives none.
Result<std::optional<std::string>> read_file_if_present(const ProjectFile& file,
                                                        std::optional<std::uint64_t> limit = std::nullopt);

// The bytes a new file is made from, as they are (no size limit, not decoded) with their
// permission bits: read through the project's root, a missing file as its Io error, then the
// on-disk hash guard (check_file_hash).
Result<RegularFileContent> ensure_file_unchanged(const EnvFileLocation& location);

// What an edit rewrites: the file reached below its project's root, and the text it holds.
struct FileToEdit {
  ProjectFile disk;
  std::optional<std::string> text;  // none: nothing at the path (only with MissingFile::Allow)
  // The file read, told apart from one put at its name since.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

enum class MissingFile {
  Refuse,  // Io ENOENT: the edit rewrites lines that must be there
  Allow,   // none, and nothing else is checked: the edit creates the file or leaves the disk alone
};

struct EditRead {
  MissingFile missing = MissingFile::Refuse;
  // The refusal of bytes that are not UTF-8.
  AppError (*not_utf8)() = AppError::io_invalid_utf8;
};

// The one guarded read before every edit, in this order: the file opened below its project's
// root (open_env_file); read whole up to what a scan reads (kScanLimitBytes), a larger file
// refused with the too-large message before it is read; valid UTF-8; unchanged since the
// application last saw it (check_file_hash); no line ending in a bare carriage return
// (refuse_bare_carriage_returns). A file above the write limit is read, so that an edit can
// bring it back under the limit.
Result<FileToEdit> read_file_to_edit(const EnvFileLocation& location, EditRead how = {});

// Whether a write of `written` bytes over a file of `former` bytes stays inside the write limit:
// it never takes a file past kWriteLimitBytes, nor a file already past it any further. Else the
// too-large message.
Status check_write_limit(std::size_t written, std::size_t former);

// A file that an edit rewrites inside its transaction, and how to put it back when the edit then
// fails (its COMMIT included). Until the commit the former file stays in its folder under a
// second name (KeptFile, a hard link): putting it back is one rename, which needs no space, so a
// full disk cannot keep the former bytes from coming back. A file the edit created is removed.
// Passed to with_transaction as the command's disk repair; going, it drops the second name.
class FileRestore {
 public:
  FileRestore() = default;
  FileRestore(const FileRestore&) = delete;
  FileRestore& operator=(const FileRestore&) = delete;
  ~FileRestore();

  // Writes `text` over the file, whose former text the guarded read gave (none: there was no
  // file), after check_write_limit. A file changed at its name since that read (another one put
  // there, or one made where there was none) is refused with the modified-externally message.
  Status write(FileToEdit file, std::string_view text);
  // Puts the file back when a write placed new bytes. When even that fails, the error says that
  // the file holds the new text and must be rescanned, with `failure`, the edit's own error.
  Status operator()(const AppError& failure);

 private:
  Status put_back();

  std::optional<ProjectFile> file_;  // declared first: the kept file uses its folder
  std::optional<KeptFile> kept_;
  // Only where the file system makes no hard links: the former bytes, written back on failure.
  std::optional<std::string> former_;
  bool written_ = false;
};

// The one guarded write after every edit, as read_file_to_edit is the one guarded read: refused,
// the file left as it is, when a reader would then read a written key otherwise than written or
// another key otherwise than it does now (reader_check.hpp); else `text` replaces the file that
// the guarded read gave, and `restore` can put the file back. `origins` as WriteCheck::fault.
Status write_edited_file(FileRestore& restore, FileToEdit file, std::string_view text,
                         std::span<const WrittenKey> written, std::span<const std::size_t> origins = {});

// Writes values into the file that the guarded read gave (none: a file to make), each line in the
// first form that the whole file takes (text_with_values, edit_lines.hpp, which holds the text to
// the readers' check as it chooses), through `restore`; the text written.
Result<WrittenText> write_values_to_file(FileRestore& restore, FileToEdit file, std::span<const ValueWrite> writes);

// Each key with `value`, as writes of new last lines: the keys that missing keys add to a file and
// that make a new file from another's keys. The writes point into `keys` and `value`.
std::vector<ValueWrite> new_entry_writes(std::span<const std::string> keys, std::string_view value);
// The text of a new file that holds the writes, made as write_values_to_file makes a file where
// there was none; no writes give "".
Result<std::string> new_file_text(std::span<const ValueWrite> writes);

// The file's stored keys by line number, ties by key name: its keys in the order of its lines.
Result<std::vector<std::string>> load_keys_in_line_order(Db& db, std::string_view env_file_id);

// An id without a row for this file is "Query returned no rows".
Result<EntryKeyLine> load_entry_key_line(Db& db, std::string_view entry_id, std::string_view env_file_id);
// Sets each parsed entry's line number (and `now`) on the row of its key; a key on two lines
// ends with the later number.
Status renumber_entries(Db& db, std::string_view env_file_id, std::string_view text, std::string_view now);
Status renumber_entries(Db& db, std::string_view env_file_id, const ParsedEnvFile& parsed, std::string_view now);
// Records the bytes just written: their hash, `now` as modification and update time.
Status store_file_hash(Db& db, std::string_view env_file_id, std::string_view text, std::string_view now);

// What a command changed of one env file, for the step that ends it.
struct WrittenFile {
  std::string_view project_id;
  std::string_view env_file_id;
  // The text the command wrote into the file; null when it changed rows alone.
  const std::string* text = nullptr;
  // Lines moved or went (a delete, a move): the rows take their numbers from the text.
  bool renumber = false;
  // Without a text: the entries the command stored without a line (generated ones).
  const std::vector<ParsedEntry>* added = nullptr;
  // The snapshot's reason; null for none (a write-back records none).
  const char* reason = nullptr;
  // The time the command gave its rows; empty: taken here.
  std::string_view now = {};
};

// The one step that ends every command that writes an env file or its entries, inside its
// transaction, after the command's own rows changed: the file's rows as its text now reads (line
// numbers where they moved, the hash, the parse issues), the project's health findings as a scan
// computes them from what is now stored (refresh_health_findings), and a snapshot of the file.
// The reply that follows, and every detail after it, carries the findings of the file as it is.
Status finish_write(Db& db, std::string_view key, const WrittenFile& written);

// The value written for an entry: its stored one (load_entry_value), or one the command brings.
using EntryValueSource = std::function<Result<std::string>(std::string_view entry_id)>;

// Writes the values of the entries into their lines, in list order (the stored values unless
// `value_of` gives them), through `restore`; returns the text written. Opens no transaction and
// stores nothing: the caller ends with finish_write (renumbering when lines moved).
Result<WrittenText> write_entry_values(Db& db, std::string_view key, const EnvFileLocation& location,
                                       std::string_view env_file_id, const TextList& entry_ids, FileRestore& restore,
                                       const EntryValueSource& value_of = {});

}  // namespace mirovan
