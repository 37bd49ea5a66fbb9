/*
 * Assembles the start-up context from the defaults in the header's structs and the values set
 * here, such as the updater's endpoint and key. The two helpers below work on whatever version or
 * configuration they are given.
 */
#include "app/app_config.hpp"

#include "monitoring/settings.hpp"

namespace mirovan {

AppContext build_context(AssetTable assets) {
  AppConfiguration config;
  config.windows.push_back(WindowConfig{});
  config.updater.endpoints = {MIROVAN_UPDATE_ENDPOINT};
  config.updater.pubkey = MIROVAN_UPDATER_PUBKEY;
  config.page_security.error_report_dsn = std::string(DEFAULT_SENTRY_DSN);
  config.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  return AppContext{
      std::move(config),
      std::move(assets),
      WindowIcon{kDefaultWindowIconRgba, kDefaultWindowIconSize, kDefaultWindowIconSize},
      PackageDetails{},
      build_command_permissions(),
  };
}

AppContext build_context_entry(AssetTable assets) { return build_context(std::move(assets)); }

// Empty parts are left out with their separator: 2, 0, 1 alone gives "2.0.1", while pre_release
// "rc.1" and build "7" give "2.0.1-rc.1+7".
std::string version_text(const SemanticVersion& version) {
  std::string text =
      std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

// The first match wins. The pointer refers into config.windows, so it is valid only while config
// lives and that vector is unchanged.
const WindowConfig* find_window(const AppConfiguration& config, std::string_view label) {
  for (const WindowConfig& window : config.windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

}  // namespace mirovan
