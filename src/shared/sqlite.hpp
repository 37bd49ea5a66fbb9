// RAII wrappers over SQLite's C interface: a connection, prepared statements with numbered
// parameters, strict column reads and the transaction frame used by every command that writes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/result.hpp"

namespace mirovan {

class Stmt;

class Db {
 public:
  Db() = default;
  explicit Db(sqlite3* handle) : handle_(handle) {}
  Db(Db&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  static Result<Db> open(const std::string& path, int flags);
  sqlite3* get() const { return handle_; }
  // Runs one or more statements that return no rows.
  Status exec(const char* sql);
  Result<Stmt> prepare(std::string_view sql);
  // The Database error for the connection's last failure.
  AppError last_error(int code) const;
  bool in_transaction() const { return handle_ != nullptr && sqlite3_get_autocommit(handle_) == 0; }

 private:
  sqlite3* handle_ = nullptr;
};

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Binders for ?1, ?2, ...
  Status bind_text(int index, std::string_view value);
  Status bind_optional_text(int index, const std::optional<std::string>& value);
  Status bind_integer(int index, std::int64_t value);
  Status bind_null(int index);
  // Binds every argument in order from ?1: texts, optional texts, text pointers (null for NULL),
  // integers, bools (0/1), nullptr.
  template <class... Args>
  Status bind(const Args&... args) {
    int index = 0;
    Status status;
    ((status.ok() ? (status = bind_one(++index, args), 0) : 0), ...);
    return status;
  }
  // bind for a statement that runs before the arguments go away: texts are not copied, which
  // matters in loops that write hundreds of thousands of rows.
  template <class... Args>
  Status bind_borrowed(const Args&... args) {
    text_lifetime_ = SQLITE_STATIC;
    Status status = bind(args...);
    text_lifetime_ = SQLITE_TRANSIENT;
    return status;
  }

  // Advances the query: true when a row is ready, false when it is done.
  Result<bool> step();
  // Steps until done (for statements that return no rows).
  Status run();
  // Makes the statement ready to be bound and run again.
  void reset();

  // Strict reads: a NULL, number or blob where a text is asked for is a Database error.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  // The same reads without a copy: the view lasts until the statement steps or resets.
  Result<std::string_view> text_view(int column) const;
  Result<std::optional<std::string_view>> optional_text_view(int column) const;
  Result<std::int64_t> integer(int column) const;
  // A stored flag is true only when it is exactly 1.
  Result<bool> flag(int column) const;

  sqlite3_stmt* get() const { return stmt_; }

 private:
  Status bind_one(int index, std::string_view value) { return bind_text(index, value); }
  Status bind_one(int index, const std::string& value) { return bind_text(index, value); }
  Status bind_one(int index, const char* value) { return bind_text(index, value); }
  Status bind_one(int index, const std::optional<std::string>& value) { return bind_optional_text(index, value); }
  Status bind_one(int index, const std::optional<std::string_view>& value) {
    return value ? bind_text(index, *value) : bind_null(index);
  }
  Status bind_one(int index, std::int64_t value) { return bind_integer(index, value); }
  Status bind_one(int index, int value) { return bind_integer(index, value); }
  Status bind_one(int index, std::size_t value) { return bind_integer(index, static_cast<std::int64_t>(value)); }
  Status bind_one(int index, bool value) { return bind_integer(index, value ? 1 : 0); }
  Status bind_one(int index, std::nullptr_t) { return bind_null(index); }
  Status bind_one(int index, const std::string* value) { return value ? bind_text(index, *value) : bind_null(index); }
  Status check_bind(int code);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3_destructor_type text_lifetime_ = SQLITE_TRANSIENT;
};

// Prepares, binds and runs a statement that returns no rows.
template <class... Args>
Status execute(Db& db, std::string_view sql, const Args&... args) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare(sql));
  MV_TRY(stmt.bind(args...));
  return stmt.run();
}

// Reads columns 0 and 1 of every row as texts. Any failure fails the whole collection.
Result<std::vector<std::pair<std::string, std::string>>> collect_text_pairs(Stmt& stmt);

// Reads a signed 64-bit pragma value such as user_version.
Result<std::int64_t> pragma_integer(Db& db, const char* pragma);

// The transaction frame: BEGIN IMMEDIATE, the body, COMMIT. When the body or the COMMIT fails
// (an allocation in the body included), ROLLBACK runs while the connection is still inside the
// transaction (so the one connection never stays in a dead transaction), then `repair` (the
// command's disk repair, if any), and the first error is returned. A repair that takes the error
// answers a Status: its own error (the disk could not be put back) is then the one returned.
template <class F, class Repair>
auto with_transaction(Db& db, F&& body, Repair&& repair) -> decltype(body()) {
  MV_TRY(db.exec("BEGIN IMMEDIATE"));
  auto result = catching_out_of_memory(body);
  if (result.ok()) {
    Status committed = db.exec("COMMIT");
    if (committed.ok()) return result;
    result = committed.take_error();
  }
  if (db.in_transaction()) (void)db.exec("ROLLBACK");
  if constexpr (std::is_invocable_v<Repair&, const AppError&>) {
    Status repaired = catching_out_of_memory([&]() -> Status { return repair(result.error()); });
    if (!repaired.ok()) result = repaired.take_error();
  } else {
    (void)catching_out_of_memory([&]() -> Status {
      repair();
      return {};
    });
  }
  return result;
}

template <class F>
auto with_transaction(Db& db, F&& body) -> decltype(body()) {
  return with_transaction(db, std::forward<F>(body), [] {});
}

}  // namespace mirovan
