// The workspace database file: open flags, pragmas, schema and migrations to version 4.
#pragma once

#include <string>

#include "shared/result.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

inline constexpr const char* kDatabaseFileName = "mirovan.sqlite3";
inline constexpr int kSchemaVersion = 4;

// Creates the folder (0700) and the file (0600) when missing, opens it, sets the pragmas and
// brings the schema to the current version.
Result<Db> open_database(const std::string& path);
Status migrate_schema(Db& db);

}  // namespace mirovan
