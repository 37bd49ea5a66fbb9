// The setup hook the shell runs once after the main window exists.
#pragma once

#include <functional>
#include <string>

#include "app/analytics.hpp"
#include "modules/workspace/app_state.hpp"
#include "shared/result.hpp"
#include "shared/state_registry.hpp"

namespace mirovan {

// What the setup hook needs of the shell.
struct ShellServices {
  StateRegistry* registry = nullptr;
  AnalyticsClient* analytics = nullptr;          // null when analytics is off
  std::function<Status()> set_main_window_icon;  // empty without an icon or a "main" window
  // Shows why start-up cannot go on and returns once the user has read it; empty without a window.
  std::function<void(const std::string& message)> show_start_failure;
};

// The fatal message when the database in `data_dir` cannot be opened: on a full disk it names the
// folder and says that no space is left.
std::string database_open_failure(const std::string& data_dir, const AppError& error);

// Sets the window icon (its failure is returned), opens the database in the data folder and
// registers AppState; a failure of those ends the process with its fatal message, shown in the
// window first when there is one.
Status app_setup(ShellServices& shell, bool analytics_enabled);

}  // namespace mirovan
