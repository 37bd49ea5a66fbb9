// Storing one scan of a project folder: project, files, sealed entries, parse issues, findings
// and a scan event. Ids of files and entries already stored survive every rescan.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modules/findings/findings.hpp"
#include "modules/projects/records.hpp"
#include "modules/scanner/scanner.hpp"
#include "shared/result.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

// The health findings a scan has just stored, exactly as the rows hold them, so an answer can be
// written without reading a monorepo's hundreds of thousands of rows back. The findings point
// into the scanned files, whose parse issues the caller may drop.
struct StoredHealth {
  std::vector<HealthFindingDraft> findings;               // in rowid order
  std::vector<const std::string*> env_file_ids;           // each finding's; null for none
  std::string ids;                                        // each finding's, kIdLength characters
  std::unordered_map<std::string, std::string> file_ids;  // relative path -> env_file_id
  std::deque<std::string> messages;                       // texts no scanned file holds

  static constexpr std::size_t kIdLength = 36;
  std::string_view id(std::size_t i) const { return std::string_view(ids).substr(i * kIdLength, kIdLength); }
};

// What the workspace holds of one of a project's files: what a scan compares with and stores over.
struct StoredFile {
  std::string id;
  std::string hash;                     // empty for a file stored without its bytes
  bool from_bundle = false;             // no file on disk and no hash: only a bundle import wrote it
  std::optional<std::string> not_read;  // why the last scan did not read the file
};

// The project's stored files by relative path.
Result<std::map<std::string, StoredFile>> load_stored_files(Db& db, const std::string& project_id);

// Makes the stored project agree with `scan` (its files sorted by relative_path). `project_id` is the id
// stored for `root`, or a new one when the root is unknown. Opens no transaction: callers wrap it
// in theirs. A file row that came from a bundle without a file on disk (exists_on_disk 0, empty
// hash) is kept when the scan does not find it. A file the scan did not read keeps its stored
// hash, time and entries; its parse issues become the one that says why. With `stored`, the
// health findings are handed over there as they were written.
Status persist_scan(Db& db, std::string_view key, const std::string& root, const std::string& project_id,
                    const ProjectScan& scan, StoredHealth* stored = nullptr);

// Lists as not read each entry of `scan.not_files` at a path where the project has a stored file:
// one that was replaced by a folder, a link or a pipe keeps its stored copy instead of being
// dropped as removed.
Status keep_stored_replaced_files(Db& db, const std::string& project_id, ProjectScan& scan);

// After a command wrote an env file into the project: scan, store and record a snapshot with
// `reason`, inside the caller's transaction, which then answers with the refreshed detail.
Status sync_project_after_write(Db& db, std::string_view key, const std::string& project_id, const std::string& root,
                                const std::string& reason);

// Replaces the file's stored parse issues with those of `parsed`, as a scan stores them.
Status store_parse_issues(Db& db, const std::string& env_file_id, const ParsedEnvFile& parsed);

// What a command changed of one env file's rows, for the findings.
struct ChangedRows {
  std::string env_file_id;
  // The text now in the file, parsed; null when the command wrote no text.
  const ParsedEnvFile* written = nullptr;
  // Without a text: entries the command stored without a line, after the file's own.
  const std::vector<ParsedEntry>* added = nullptr;
};

// Makes the project's stored health findings what a scan would compute now that `changed` holds:
// the file's own line findings from its text (or, without one, its stored ones and those of the
// entries added), its missing and extra keys, and, when it is an example file, the missing and
// extra keys of every other file. A file not read by its last scan has none. A finding already
// stored keeps its row and id; new ones get rows of their own.
Status refresh_health_findings(Db& db, const std::string& project_id, const ChangedRows& changed);

// The folder's own name when the root has a last normal UTF-8 component, else "Project".
std::string project_name_for_root(std::string_view root);

}  // namespace mirovan
