#include "app/setup.hpp"

#include <string>

#include "modules/workspace/database.hpp"
#include "monitoring/panic.hpp"
#include "platform/paths.hpp"

namespace mirovan {

Status app_setup(ShellServices& shell, bool analytics_enabled) {
  if (shell.set_main_window_icon) MV_TRY(shell.set_main_window_icon());

  auto data_dir = app_data_dir();
  if (!data_dir.ok()) fatal("failed to resolve app data dir: " + app_error_to_string(data_dir.error()));

  auto db = open_database(data_dir.value() + "/" + kDatabaseFileName);
  if (!db.ok()) fatal("failed to open Mirovan database: " + app_error_diagnostic(db.error()));

  shell.registry->manage(std::make_unique<AppState>(std::move(db).value()));

  if (analytics_enabled && shell.analytics != nullptr) {
    shell.analytics->track("app_started", R"({"schema_version":"v1"})");
  }
  return {};
}

}  // namespace mirovan
