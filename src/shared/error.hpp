// The one error type of every fallible operation; a failed command answers with its display text.
#pragma once

#include <string>

namespace mirovan {

enum class ErrorKind { Locked, InvalidPassphrase, UnsupportedBundle, NotFound, Database, Io, Json, Crypto, Message };

struct AppError {
  ErrorKind kind = ErrorKind::Message;
  std::string text;    // payload text shown in the display text (NotFound, Database, Io, Json, Message)
  std::string detail;  // payload diagnostic form (Database, Io, Json)

  static AppError locked() { return {ErrorKind::Locked, {}, {}}; }
  static AppError invalid_passphrase() { return {ErrorKind::InvalidPassphrase, {}, {}}; }
  static AppError unsupported_bundle() { return {ErrorKind::UnsupportedBundle, {}, {}}; }
  static AppError crypto() { return {ErrorKind::Crypto, {}, {}}; }
  static AppError not_found(std::string what) { return {ErrorKind::NotFound, std::move(what), {}}; }
  static AppError message(std::string text) { return {ErrorKind::Message, std::move(text), {}}; }
  // SQLite's message for a failed statement; `code` is its extended result code.
  static AppError database(std::string message, int code);
  static AppError no_rows();
  static AppError column_type(int column, const char* expected, const char* found);
  // An operating-system failure: "{strerror} (os error {errno})".
  static AppError io_errno(int err);
  static AppError io_invalid_utf8();
  static AppError io_message(std::string message);
  // An allocation that failed: "Cannot allocate memory (os error 12)", short enough to build
  // once the failed command's own memory is released.
  static AppError out_of_memory();
  // A JSON failure; line and column are 1-based, 0 when no position is known.
  static AppError json(std::string message, std::size_t line = 0, std::size_t column = 0);
};

// True for the Io error of the operating system's `err` (io_errno).
bool is_os_error(const AppError& error, int err);

std::string app_error_to_string(const AppError& error);
std::string app_error_into_text(AppError&& error);
// The form used in fatal start-up messages, e.g. Message("...") or Database(...).
std::string app_error_diagnostic(const AppError& error);

}  // namespace mirovan
