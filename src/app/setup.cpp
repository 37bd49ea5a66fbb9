/*
 * Runs the start-up steps in a fixed order: window icon, data folder, database, AppState and at
 * last one analytics event. An icon failure goes back to the caller before anything is opened,
 * while a data folder or database that cannot be had ends the process.
 */
#include "app/setup.hpp"

#include <cerrno>
#include <string>

#include "modules/workspace/database.hpp"
#include "monitoring/panic.hpp"
#include "platform/paths.hpp"

namespace mirovan {
namespace {

// app_setup reads the results' values right after its calls to this, so it must not return.
[[noreturn]] void fail_start(const ShellServices& shell, const std::string& message) {
  if (shell.show_start_failure) shell.show_start_failure(message);
  fatal(message);
}

}  // namespace

std::string database_open_failure(const std::string& data_dir, const AppError& error) {
  // A used-up disk quota (EDQUOT) gets the same advice as a full disk.
  if (is_os_error(error, ENOSPC) || is_os_error(error, EDQUOT)) {
    return "failed to open Mirovan database: no space is left on the disk that holds the data folder " + data_dir +
           "; free some space there and start Mirovan again";
  }
  return "failed to open Mirovan database: " + app_error_diagnostic(error);
}

Status app_setup(ShellServices& shell, bool analytics_enabled) {
  if (shell.set_main_window_icon) MV_TRY(shell.set_main_window_icon());

  auto data_dir = app_data_dir();
  if (!data_dir.ok()) fail_start(shell, "failed to resolve app data dir: " + app_error_to_string(data_dir.error()));

  auto db = open_database(data_dir.value() + "/" + kDatabaseFileName);
  if (!db.ok()) fail_start(shell, database_open_failure(data_dir.value(), db.error()));

  shell.registry->manage(std::make_unique<AppState>(std::move(db).value()));

  if (analytics_enabled && shell.analytics != nullptr) {
    shell.analytics->track("app_started", R"({"schema_version":"v1"})");
  }
  return {};
}

}  // namespace mirovan
