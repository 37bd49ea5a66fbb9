// The desktop shell on GTK 3 and WebKitGTK: the configured windows with their web views, the
// application scheme that serves the embedded front end, the page bridge, the permission gate in
// front of the dispatcher and the plugins, event delivery and window drag and drop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_config.hpp"
#include "app/plugin.hpp"
#include "lib/dispatcher.hpp"
#include "shared/result.hpp"

namespace mirovan::gtk {

inline constexpr const char* kAppScheme = "mirovan";
// The title of the message that start-up cannot go on.
inline constexpr const char* kStartFailureTitle = "Mirovan cannot start";

struct ShellOptions {
  bool quit_on_last_window_closed = true;  // ends gtk_main when the main window closes
  bool automation = false;                 // a WebDriver session may drive the main view
};

class DesktopShell {
 public:
  // Needs gtk_init. `registry` holds the commands' state and outlives the shell.
  DesktopShell(AppContext context, std::string invoke_key, StateRegistry* registry, ShellOptions options = {});
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Later plugins of the same name replace earlier ones.
  void register_plugin(Plugin plugin);
  // Creates every window the configuration marks for creation and loads its page.
  Status create_windows();
  // Sets the default window icon on the window "main"; does nothing when either is missing.
  Status set_main_window_icon();
  // A modal message over the window "main" saying why start-up ends; returns once it is closed.
  void show_start_failure(const std::string& message);

  GtkWindow* window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  AppHandle app_handle() const { return app_; }
  StateRegistry* registry() const { return registry_; }
  const AppContext& context() const { return context_; }
  const std::string& invoke_key() const { return invoke_key_; }
  // The Content-Security-Policy every page of the application scheme is served with.
  const std::string& content_policy() const { return content_policy_; }

  struct Impl;

 private:
  AppContext context_;
  std::string invoke_key_;
  std::string content_policy_;
  StateRegistry* registry_;
  ShellOptions options_;
  AppHandle app_;
  std::unique_ptr<Impl> impl_;
};

// The page URL of an embedded front-end path ("index.html" -> "mirovan://localhost/index.html").
std::string app_url(std::string_view path);

}  // namespace mirovan::gtk
