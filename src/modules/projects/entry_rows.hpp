// The one statement that stores an entry row, for every command that makes one: a scan, an add,
// generated entries and a bundle import. Prepared once and run for each entry.
#pragma once

#include <cstdint>
#include <string_view>

#include "shared/crypto.hpp"
#include "shared/result.hpp"
#include "shared/sqlite.hpp"

namespace mirovan {

enum class ExistingEntry {
  Refuse,   // a row of the file's key already there fails with the unique index's error
  Replace,  // that row takes the new value, flags, line and time, keeping its id
};

// A value stored in an entry row: sealed, with what the page is told of it.
struct EntryRowValue {
  const EncryptedRecord& sealed;
  bool is_empty = false;
  bool is_placeholder = false;
};

class EntryInsert {
 public:
  EntryInsert() = default;  // to be assigned a prepared one
  static Result<EntryInsert> prepare(Db& db, ExistingEntry existing);

  // Texts are bound without a copy: the statement has run before they go away.
  Status run(std::string_view id, std::string_view env_file_id, std::string_view key_name, const EntryRowValue& value,
             std::int64_t line_number, std::string_view now);

 private:
  explicit EntryInsert(Stmt stmt) : stmt_(std::move(stmt)) {}
  Stmt stmt_;
};

}  // namespace mirovan
