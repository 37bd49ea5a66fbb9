// Opening one stored env entry value by its row id.
#pragma once

#include <string>
#include <string_view>

#include "shared/result.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

// Reads the entry's place and sealed value and opens it; an unknown id is "Query returned no rows".
Result<std::string> load_entry_value(Db& db, std::string_view key, std::string_view entry_id);

}  // namespace mirovan
