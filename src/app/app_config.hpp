// The application's built-in configuration and the context the shell is started with: identity,
// the main window, the updater's settings, package information, the default window icon, the
// embedded front end and the command permissions. Built once at start-up, read-only afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/assets.hpp"
#include "app/permissions.hpp"

namespace mirovan {

enum class TitleBarStyle { Visible, Transparent, Overlay };

// One window's settings; unset optionals leave the platform's behaviour.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a path inside the embedded front end
  std::string title = "Mirovan";
  double width = 800;
  double height = 600;
  std::optional<double> x, y, min_width, min_height, max_width, max_height;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::string scroll_bar_style = "default";
  std::optional<std::string> user_agent, background_color, theme;
  std::optional<bool> devtools;

  bool create = true, drag_drop_enabled = true, resizable = true, maximizable = true, minimizable = true,
       closable = true, focus = true, focusable = true, visible = true, decorations = true, shadow = true,
       allow_link_preview = true, general_autofill_enabled = true;
  bool center = false, fullscreen = false, maximized = false, transparent = false, always_on_top = false,
       always_on_bottom = false, skip_taskbar = false, content_protected = false, visible_on_all_workspaces = false,
       hidden_title = false, accept_first_mouse = false, incognito = false, zoom_hotkeys_enabled = false,
       browser_extensions_enabled = false, use_https_scheme = false, javascript_disabled = false,
       disable_input_accessory_view = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public-key file text (comment line and key line)
};

// The page's error-reporting DSN, the built-in default one (blank: the page sends no reports).
// The shell hands it to the page, and its content security policy lets the page reach that
// DSN's origin and nothing else outside the application.
struct PageSecurity {
  std::string error_report_dsn;
};

struct AppConfiguration {
  std::string product_name = "Mirovan";
  std::string version = "2.0.1";
  std::string identifier = "com.tovik.mirovan-app";
  std::vector<WindowConfig> windows;
  std::string frontend_dist = "../dist";
  std::string dev_url = "http://localhost:1420";
  UpdaterConfig updater;
  PageSecurity page_security;
  std::vector<std::string> icon_files;
  std::string minimum_macos_version = "10.13";
};

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
};

struct PackageDetails {
  std::string name = "Mirovan";
  SemanticVersion version{2, 0, 1, {}, {}};
  std::string package_name = "mirovan-app";
  std::string authors = "you";
  std::string description = "A desktop inventory of env files that keeps their secrets encrypted.";
};

inline constexpr int kDefaultWindowIconSize = 32;
// 32x32 RGBA, 8 bits per channel, row by row: the logo at window-icon size.
extern const unsigned char kDefaultWindowIconRgba[kDefaultWindowIconSize * kDefaultWindowIconSize * 4];

struct WindowIcon {
  const unsigned char* rgba = nullptr;
  int width = 0;
  int height = 0;
};

struct AppContext {
  AppConfiguration config;
  AssetTable assets;
  WindowIcon default_window_icon;
  PackageDetails package;
  CommandPermissions permissions;
};

// Every value above, with the given embedded front end. Reports no errors.
AppContext build_context(AssetTable assets);
AppContext build_context_entry(AssetTable assets);

// The version as "major.minor.patch[-pre][+build]".
std::string version_text(const SemanticVersion& version);

// The configuration's window of that label, or null.
const WindowConfig* find_window(const AppConfiguration& config, std::string_view label);

}  // namespace mirovan
