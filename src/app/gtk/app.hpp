// Start-up of the desktop application: plugins, the application context on its own thread, the
// main window, the setup hook, then the GTK main loop.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/analytics.hpp"
#include "app/composition.hpp"
#include "app/gtk/shell.hpp"
#include "app/updater/updater.hpp"

namespace mirovan {
// The embedded front end (generated at build time from the front-end build folder).
std::span<const AssetEntry> frontend_asset_entries();
}  // namespace mirovan

namespace mirovan::gtk {

// What a plugin may read when it is built.
struct PluginEnv {
  const AppContext& context;
  std::function<GtkWindow*()> main_window;
  const std::vector<std::string>& argv;  // of this process, for restart
};
using PluginFactory = std::function<Plugin(const PluginEnv&)>;

struct DefaultPlugins {
  std::vector<PluginFactory> factories;        // in registration order
  std::shared_ptr<AnalyticsClient> analytics;  // null when analytics is off
};

// The updater's settings: the configuration's endpoint and key, its version, and this machine's
// package.
UpdaterSettings updater_settings(const AppContext& context);

// The plugins the application registers, in order: opener, dialog, process, updater, and
// aptabase only when analytics is on.
DefaultPlugins register_default_plugins(bool analytics_enabled);

struct StartedApp {
  AppCore core;  // its events go to the shell's pages
  std::shared_ptr<AnalyticsClient> analytics;
  std::unique_ptr<DesktopShell> shell;
};

// Start-up after error reporting and gtk_init, up to (not into) the main loop: invoke key,
// plugins, the context built on an 8 MiB thread, the shell around the core, the windows, then the
// setup hook. Every failure is fatal.
StartedApp start_app(std::span<const AssetEntry> assets, bool analytics_enabled, ShellOptions options = {});
// The same from a context built already.
StartedApp start_app(AppContext context, bool analytics_enabled, ShellOptions options = {});

// The whole process: error reporting first, start_app, then the GTK main loop; exits the process.
[[noreturn]] void run();

// This process's arguments, from /proc/self/cmdline.
std::vector<std::string> process_arguments();

}  // namespace mirovan::gtk
