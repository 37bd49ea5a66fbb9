// The composition root: the one wiring of the core that both front doors start from, the window
// (app/gtk/app.hpp adds its shell) and the headless driver (tools/mirovan_ipc.cpp), so the two
// cannot drift.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/analytics.hpp"
#include "lib/dispatcher.hpp"
#include "monitoring/client.hpp"
#include "monitoring/transport.hpp"
#include "shared/events.hpp"
#include "shared/result.hpp"
#include "shared/state_registry.hpp"

namespace mirovan {

// The platform's HTTP client as error reporting's way out; usage analytics uses the same client.
HttpPost report_http_post();

// Error reporting over report_http_post(): the first thing every executable does. Keep the guard
// for the life of the process.
[[nodiscard]] ErrorReportingGuard start_error_reporting();

// What the commands run on: the state registry the setup hook fills, and where their events go.
struct AppCore {
  std::unique_ptr<StateRegistry> registry = std::make_unique<StateRegistry>();
  AppHandle app;

  DispatchContext dispatch_context() const { return {registry.get(), app}; }
};

// What a front door brings to the setup hook.
struct FrontDoor {
  bool analytics_enabled = false;
  AnalyticsClient* analytics = nullptr;                                // null when analytics is off
  std::function<Status()> set_main_window_icon;                        // empty without a window
  std::function<void(const std::string& message)> show_start_failure;  // empty without a window
};

// Runs the setup hook on `core`: the window icon, the database, AppState, the start event. Every
// failure ends the process with its fatal message.
void set_up_core(AppCore& core, const FrontDoor& door);

// The headless front door's core: set up without a window or analytics, its events to `events`.
AppCore start_headless_core(std::shared_ptr<EventSink> events);

}  // namespace mirovan
