// The setup hook the shell runs once after the main window exists.
#pragma once

#include <functional>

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
};

// Sets the window icon (its failure is returned), opens the database in the data folder and
// registers AppState; a failure of those ends the process with its fatal message.
Status app_setup(ShellServices& shell, bool analytics_enabled);

}  // namespace mirovan
