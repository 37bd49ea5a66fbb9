// The refusal of a file tool whose source or target the last scan could not read.
#pragma once

#include <string_view>

#include "modules/variables/env_file.hpp"
#include "shared/result.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

// What the workspace holds of a file the last scan did not read is the copy of an earlier scan,
// and what lies on disk is something else (bytes that are not UTF-8, a folder, a pipe): a tool
// would work from neither as the user sees it. Such a file is refused with the scan's own reason,
// named with the file's path: "cannot use {path}: {reason}".
Status refuse_file_not_read(Db& db, std::string_view env_file_id, const EnvFileLocation& location);

}  // namespace mirovan
