// The setup hook the shell runs once after the main window exists, and the state lookup of
// every command.
#pragma once

#include <functional>
#include <string_view>

#include "modules/workspace/app_state.hpp"
#include "platform/analytics.hpp"
#include "platform/state_registry.hpp"
#include "shared/result.hpp"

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

// The registered AppState, or the shell's "state not managed ..." text for `command`.
Result<AppState*> state_arg(StateRegistry& registry, std::string_view command);

}  // namespace mirovan
