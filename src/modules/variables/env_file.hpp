// Finding an env file through its row, reading it behind the on-disk hash guard, and the row
// updates that follow a rewrite.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/project_tree.hpp"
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
// The same, with a missing file as its Io error.
Result<std::string> read_existing_file(const ProjectFile& file, std::optional<std::uint64_t> limit = std::nullopt);
// Io "stream did not contain valid UTF-8" unless the bytes are UTF-8.
Status require_utf8(std::string_view bytes);

// Reads the file's bytes (no size limit) and applies the hash guard to them.
Result<RegularFileContent> read_unchanged_file(const ProjectFile& file, const std::string& stored_hash);
Result<std::string> ensure_file_unchanged(const std::string& root_path, const std::string& relative_path,
                                          const std::string& stored_hash);

// A file that an edit rewrites inside its transaction, and how to put it back when the edit then
// fails (its COMMIT included): the former bytes written back, or the file removed when the edit
// created it. Passed to with_transaction as the command's disk repair.
class FileRestore {
 public:
  FileRestore() = default;
  FileRestore(const FileRestore&) = delete;
  FileRestore& operator=(const FileRestore&) = delete;
  ~FileRestore();

  // Writes `text` over `file`, which held `former` (none: the file did not exist).
  Status write(ProjectFile file, std::optional<std::string> former, std::string_view text);
  // Puts the file back when a write placed new bytes; a failure to do so is ignored.
  void operator()();

 private:
  std::optional<ProjectFile> file_;
  std::optional<std::string> former_;
  bool written_ = false;
};

// An id without a row for this file is "Query returned no rows".
Result<EntryKeyLine> load_entry_key_line(Db& db, std::string_view entry_id, std::string_view env_file_id);
// Sets each parsed entry's line number (and `now`) on the row of its key; a key on two lines
// ends with the later number.
Status renumber_entries(Db& db, std::string_view env_file_id, std::string_view text, std::string_view now);
// Records the bytes just written: their hash, `now` as modification and update time.
Status store_file_hash(Db& db, std::string_view env_file_id, std::string_view text, std::string_view now);

// Writes the stored values of the entries back into their lines, in list order, and records the
// new hash; returns the project id. Opens no transaction; `restore` can put the file back.
Result<std::string> write_entry_values(Db& db, std::string_view key, std::string_view env_file_id,
                                       const TextList& entry_ids, FileRestore& restore);

}  // namespace mirovan
