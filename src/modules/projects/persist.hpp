// Storing one scan of a project folder: project, files, sealed entries, parse issues, findings
// and a scan event. Ids of files and entries already stored survive every rescan.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modules/projects/records.hpp"
#include "modules/scanner/scanner.hpp"
#include "shared/result.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

// Makes the stored project agree with `files` (sorted by relative_path). `project_id` is the id
// stored for `root`, or a new one when the root is unknown. Opens no transaction: callers wrap it
// in theirs. A file row that came from a bundle without a file on disk (exists_on_disk 0, empty
// hash) is kept when the scan does not find it.
Status persist_scan(Db& db, std::string_view key, const std::string& root, const std::string& project_id,
                    const std::vector<ScannedEnvFile>& files);

// After a command wrote an env file into the project: scan, store, record a snapshot with
// `reason`, and return the refreshed detail. Runs inside the caller's transaction.
Result<ProjectDetail> sync_project_after_write(Db& db, std::string_view key, const std::string& project_id,
                                               const std::string& root, const std::string& reason);

// The folder's own name when the root has a last normal UTF-8 component, else "Project".
std::string project_name_for_root(std::string_view root);

}  // namespace mirovan
