#include "shared/sqlite.hpp"

#include "shared/text.hpp"

namespace mirovan {
namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// SQLite counts every allocation under one process-wide mutex unless told not to; nothing here
// reads those counts. Settings only take before SQLite starts, so later calls change nothing.
void configure_sqlite_once() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Db::~Db() {
  if (handle_ != nullptr) sqlite3_close_v2(handle_);
}

Result<Db> Db::open(const std::string& path, int flags) {
  configure_sqlite_once();
  sqlite3* handle = nullptr;
  int code = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  Db db(handle);
  if (code != SQLITE_OK) {
    if (handle == nullptr) return AppError::database(sqlite3_errstr(code), code);
    return db.last_error(code);
  }
  return db;
}

AppError Db::last_error(int code) const {
  const char* message = handle_ != nullptr ? sqlite3_errmsg(handle_) : sqlite3_errstr(code);
  return AppError::database(message, handle_ != nullptr ? sqlite3_extended_errcode(handle_) : code);
}

Status Db::exec(const char* sql) {
  char* message = nullptr;
  int code = sqlite3_exec(handle_, sql, nullptr, nullptr, &message);
  if (code == SQLITE_OK) return {};
  std::string text = message != nullptr ? message : sqlite3_errstr(code);
  sqlite3_free(message);
  return AppError::database(std::move(text), sqlite3_extended_errcode(handle_));
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int code = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (code != SQLITE_OK) return last_error(code);
  return Stmt(handle_, stmt);
}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Stmt::~Stmt() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Status Stmt::check_bind(int code) {
  if (code == SQLITE_OK) return {};
  return AppError::database(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
}

Status Stmt::bind_text(int index, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), text_lifetime_, SQLITE_UTF8));
}

Status Stmt::bind_optional_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

Status Stmt::bind_integer(int index, std::int64_t value) { return check_bind(sqlite3_bind_int64(stmt_, index, value)); }

Status Stmt::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<bool> Stmt::step() {
  int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return AppError::database(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
}

Status Stmt::run() {
  while (true) {
    MV_TRY_ASSIGN(bool row, step());
    if (!row) return {};
  }
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Result<std::string> Stmt::text(int column) const {
  MV_TRY_ASSIGN(std::string_view value, text_view(column));
  return std::string(value);
}

Result<std::string_view> Stmt::text_view(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) return AppError::column_type(column, "TEXT", type_name(type));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  std::string_view value(data != nullptr ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  if (!is_valid_utf8(value)) return AppError::column_type(column, "TEXT", "Blob");
  return value;
}

Result<std::optional<std::string_view>> Stmt::optional_text_view(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string_view>{};
  MV_TRY_ASSIGN(std::string_view value, text_view(column));
  return std::optional<std::string_view>(value);
}

Result<std::optional<std::string>> Stmt::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>{};
  MV_TRY_ASSIGN(std::string value, text(column));
  return std::optional<std::string>(std::move(value));
}

Result<std::int64_t> Stmt::integer(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_INTEGER) return AppError::column_type(column, "INTEGER", type_name(type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<bool> Stmt::flag(int column) const {
  MV_TRY_ASSIGN(std::int64_t value, integer(column));
  return value == 1;
}

Result<std::vector<std::pair<std::string, std::string>>> collect_text_pairs(Stmt& stmt) {
  std::vector<std::pair<std::string, std::string>> rows;
  while (true) {
    MV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return rows;
    MV_TRY_ASSIGN(std::string first, stmt.text(0));
    MV_TRY_ASSIGN(std::string second, stmt.text(1));
    rows.emplace_back(std::move(first), std::move(second));
  }
}

Result<std::int64_t> pragma_integer(Db& db, const char* pragma) {
  MV_TRY_ASSIGN(Stmt stmt, db.prepare(std::string("PRAGMA ") + pragma));
  MV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return AppError::no_rows();
  return stmt.integer(0);
}

}  // namespace mirovan
