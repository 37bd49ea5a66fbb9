/*
 * Builds errors that carry two renderings of one failure and turns them back into strings. The
 * factories for database, I/O and JSON failures fill `text` for the display form and `detail` for
 * the diagnostic form. `app_error_to_string` puts a prefix chosen by `kind` before `text`, while
 * `app_error_diagnostic` wraps `detail` in the kind's name. `is_os_error` compares `detail` too,
 * so the format written by `io_errno` serves as an identity as well as output.
 */
#include "shared/error.hpp"

#include <cerrno>

#include <cstring>

namespace mirovan {
namespace {

// Escapes only the double quote and the backslash, so a"b becomes "a\"b"; line breaks and other
// control characters pass through as they are.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string strerror_text(int err) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  // The return copies the characters into a string while `buffer` still exists.
  return text;
}

}  // namespace

AppError AppError::database(std::string message, int code) {
  // `detail` quotes `message`, so it must be built before the return moves `message` away. The
  // code appears only in `detail`.
  std::string detail = "SqliteFailure { code: " + std::to_string(code) + ", message: " + quoted(message) + " }";
  return {ErrorKind::Database, std::move(message), std::move(detail)};
}

AppError AppError::no_rows() { return {ErrorKind::Database, "Query returned no rows", "QueryReturnedNoRows"}; }

AppError AppError::column_type(int column, const char* expected, const char* found) {
  std::string text =
      "Invalid column type " + std::string(found) + " at index: " + std::to_string(column) + ", expected " + expected;
  std::string detail = "InvalidColumnType(" + std::to_string(column) + ", " + found + ")";
  return {ErrorKind::Database, std::move(text), std::move(detail)};
}

// For ENOENT (2) the text is "No such file or directory (os error 2)" and the detail is Os { code:
// 2, message: "No such file or directory" }.
AppError AppError::io_errno(int err) {
  std::string description = strerror_text(err);
  std::string text = description + " (os error " + std::to_string(err) + ")";
  std::string detail = "Os { code: " + std::to_string(err) + ", message: " + quoted(description) + " }";
  return {ErrorKind::Io, std::move(text), std::move(detail)};
}

AppError AppError::io_invalid_utf8() {
  return {ErrorKind::Io, "stream did not contain valid UTF-8", "InvalidData(\"stream did not contain valid UTF-8\")"};
}

AppError AppError::out_of_memory() { return io_errno(ENOMEM); }

AppError AppError::io_message(std::string message) {
  std::string detail = "Custom(" + quoted(message) + ")";
  return {ErrorKind::Io, std::move(message), std::move(detail)};
}

AppError AppError::json(std::string message, std::size_t line, std::size_t column) {
  std::string text = message;
  std::string detail = "Error(" + quoted(message);
  if (line > 0) {
    text += " at line " + std::to_string(line) + " column " + std::to_string(column);
    detail += ", line: " + std::to_string(line) + ", column: " + std::to_string(column);
  }
  detail += ")";
  return {ErrorKind::Json, std::move(text), std::move(detail)};
}

bool is_os_error(const AppError& error, int err) {
  // Rebuilds the error for `err` and compares details. An `io_message` error with the same words
  // does not match, as its detail starts with "Custom(".
  return error.kind == ErrorKind::Io && error.detail == AppError::io_errno(err).detail;
}

std::string app_error_to_string(const AppError& error) {
  switch (error.kind) {
    case ErrorKind::Locked: return "workspace is locked";
    case ErrorKind::InvalidPassphrase: return "invalid passphrase";
    case ErrorKind::UnsupportedBundle: return "unsupported bundle format";
    case ErrorKind::NotFound: return "not found: " + error.text;
    case ErrorKind::Database: return "database error: " + error.text;
    case ErrorKind::Io: return "io error: " + error.text;
    case ErrorKind::Json: return "json error: " + error.text;
    case ErrorKind::Crypto: return "crypto error";
    case ErrorKind::Message: return error.text;
  }
  return error.text;
}

// Moving into a local releases the error's strings on return; the caller's object is left
// moved-from.
std::string app_error_into_text(AppError&& error) {
  AppError owned = std::move(error);
  return app_error_to_string(owned);
}

std::string app_error_diagnostic(const AppError& error) {
  switch (error.kind) {
    case ErrorKind::Locked: return "Locked";
    case ErrorKind::InvalidPassphrase: return "InvalidPassphrase";
    case ErrorKind::UnsupportedBundle: return "UnsupportedBundle";
    case ErrorKind::Crypto: return "Crypto";
    case ErrorKind::NotFound: return "NotFound(" + quoted(error.text) + ")";
    case ErrorKind::Message: return "Message(" + quoted(error.text) + ")";
    // An error made without a detail falls back to its quoted text, so the parentheses are not
    // left empty.
    case ErrorKind::Database: return "Database(" + (error.detail.empty() ? quoted(error.text) : error.detail) + ")";
    case ErrorKind::Io: return "Io(" + (error.detail.empty() ? quoted(error.text) : error.detail) + ")";
    case ErrorKind::Json: return "Json(" + (error.detail.empty() ? quoted(error.text) : error.detail) + ")";
  }
  return error.text;
}

}  // namespace mirovan
