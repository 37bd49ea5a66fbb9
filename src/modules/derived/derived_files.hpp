// New env files written into a project: from an example's keys, as a redacted export of any
// file, or as a byte-for-byte copy of an existing file. Each refuses to overwrite anything and
// ends in one transaction that creates the file, rescans the project and records a snapshot.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/derived/requests.hpp"
#include "modules/projects/detail.hpp"
#include "modules/workspace/app_state.hpp"
#include "shared/result.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

// The commands; each replies with the refreshed detail of the source file's project, the JSON
// text of the reply in the form the caller asked for (detail.hpp).
Result<std::string> create_env_file_from_example(AppState& state, const CreateEnvFileFromExampleRequest& request,
                                                 DetailForm form = DetailForm::Full);
Result<std::string> export_redacted_env_file(AppState& state, const ExportRedactedEnvFileRequest& request,
                                             DetailForm form = DetailForm::Full);
// The copy keeps the source's permission bits (within 0666 and the umask).
Result<std::string> create_env_file_from_existing(AppState& state, const CreateEnvFileFromExistingRequest& request,
                                                  DetailForm form = DetailForm::Full);

}  // namespace mirovan
