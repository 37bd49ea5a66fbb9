// What a project detail reply must be, worked out apart from the code that writes it: every row
// read with the bare SQLite API in the order SQL's own ORDER BY gives, each record built as an
// nlohmann::ordered_json in its members' order and the whole dumped compact. Nothing is checked:
// the rows must be ones a reply can be written from. The reply of every command that ends with a
// detail (full form) equals it byte for byte.
#pragma once

#include <string>

#include "shared/sqlite.hpp"

namespace mirovan::testing {

std::string detail_oracle(Db& db, const std::string& project_id);

}  // namespace mirovan::testing
