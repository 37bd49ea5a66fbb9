#include "app/gtk/app.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/analytics_key.hpp"
#include "app/aptabase/aptabase.hpp"
#include "app/gtk/automation.hpp"
#include "app/gtk/plugins.hpp"
#include "app/updater/updater.hpp"
#include "monitoring/panic.hpp"
#include "platform/paths.hpp"
#include "shared/hash.hpp"

namespace mirovan::gtk {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  std::span<const AssetEntry> assets;
  std::optional<AppContext> context;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->context.emplace(build_context_entry(AssetTable(job->assets)));
  return nullptr;
}

AppContext build_context_on_thread(std::span<const AssetEntry> assets) {
  ContextJob job{assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, build_context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  pthread_setname_np(thread, "mv-gen-context");
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

// One window per data folder. The first start for a folder owns a name on the session bus; a
// later start for the same folder asks it to present its window and ends with status 0, before
// it opens the database. The user's own data folder owns the identifier itself, the name of the
// desktop entry; another data folder (each test run has its own) adds a key of its path, so its
// starts run beside them. Without a session bus every start runs alone.
GApplication* claim_single_instance() {
  auto data_dir = app_data_dir();
  if (!data_dir.ok()) return nullptr;  // the setup hook reports it
  auto usual_dir = default_app_data_dir();
  std::string id = kBundleIdentifier;
  if (!usual_dir.ok() || usual_dir.value() != data_dir.value()) id += ".w" + sha256_hex(data_dir.value()).substr(0, 16);
  GApplication* instance = g_application_new(id.c_str(), static_cast<GApplicationFlags>(0));
  GError* error = nullptr;
  if (!g_application_register(instance, nullptr, &error)) {
    g_clear_error(&error);
    g_object_unref(instance);
    return nullptr;
  }
  if (!g_application_get_is_remote(instance)) return instance;
  g_application_activate(instance);
  if (GDBusConnection* bus = g_application_get_dbus_connection(instance))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  std::fflush(nullptr);
  std::_Exit(0);
}

void present_main_window(GApplication*, gpointer data) {
  if (GtkWindow* main = static_cast<DesktopShell*>(data)->window("main")) gtk_window_present(main);
}

}  // namespace

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

UpdaterSettings updater_settings(const AppContext& context) {
  UpdaterSettings settings;
  settings.endpoints = context.config.updater.endpoints;
  settings.pubkey_base64 = context.config.updater.pubkey;
  settings.current_version = context.config.version;
  settings.target = std::string(updater_target());
  return settings;
}

DefaultPlugins register_default_plugins(bool analytics_enabled) {
  DefaultPlugins plugins;
  plugins.factories.push_back([](const PluginEnv& env) { return make_opener_plugin(env.context.permissions); });
  plugins.factories.push_back([](const PluginEnv& env) { return make_dialog_plugin(env.main_window); });
  plugins.factories.push_back([](const PluginEnv& env) { return make_process_plugin(env.argv); });

  plugins.factories.push_back([](const PluginEnv& env) { return make_updater_plugin(updater_settings(env.context)); });
  if (analytics_enabled) {
    plugins.analytics = AptabaseClient::create(analytics_app_key());
    plugins.factories.push_back(
        [client = plugins.analytics](const PluginEnv&) { return make_aptabase_plugin(client); });
  }
  // A key whose region no ingest host serves still gets a client that only queues, so the setup
  // hook and the page's events have somewhere to go.
  if (analytics_enabled && !plugins.analytics) plugins.analytics = std::make_shared<QueuedAnalytics>();
  return plugins;
}

namespace {

StartedApp start_app_from(const std::function<AppContext()>& make_context, bool analytics_enabled,
                          ShellOptions options) {
  auto invoke_key = generate_invoke_key();
  if (!invoke_key.ok()) fatal("failed to generate the invoke key: " + app_error_to_string(invoke_key.error()));

  DefaultPlugins plugins = register_default_plugins(analytics_enabled);
  AppContext context = make_context();

  StartedApp app;
  app.analytics = plugins.analytics;
  app.shell = std::make_unique<DesktopShell>(std::move(context), std::move(invoke_key).value(), app.core.registry.get(),
                                             options);
  DesktopShell& shell = *app.shell;
  app.core.app = shell.app_handle();
  shell.register_plugin(make_app_plugin(shell.context()));
  shell.register_plugin(make_event_plugin());
  const std::vector<std::string> argv = process_arguments();
  const PluginEnv env{shell.context(), [&shell] { return shell.window("main"); }, argv};
  for (const PluginFactory& factory : plugins.factories) shell.register_plugin(factory(env));

  if (Status created = shell.create_windows(); !created.ok()) {
    fatal("error while running application: " + app_error_to_string(created.error()));
  }
  set_up_core(app.core,
              FrontDoor{analytics_enabled, app.analytics.get(), [&shell] { return shell.set_main_window_icon(); },
                        [&shell](const std::string& message) { shell.show_start_failure(message); }});
  return app;
}

}  // namespace

StartedApp start_app(std::span<const AssetEntry> assets, bool analytics_enabled, ShellOptions options) {
  return start_app_from([assets] { return build_context_on_thread(assets); }, analytics_enabled, options);
}

StartedApp start_app(AppContext context, bool analytics_enabled, ShellOptions options) {
  return start_app_from([&context] { return std::move(context); }, analytics_enabled, options);
}

void run() {
  // First, so that every later failure is reported.
  static const auto error_reporting = start_error_reporting();
  const bool analytics_enabled = analytics_flag();
  const ShellOptions options = shell_options_from_arguments(process_arguments());
  // The window's WM_CLASS and Wayland app id are the identifier, the desktop entry's name, so the
  // launcher shows the window under the entry and its icon.
  g_set_prgname(kBundleIdentifier);
  gdk_set_program_class(kBundleIdentifier);
  g_set_application_name(AppConfiguration{}.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) fatal("error while running application: cannot open the display");
  static GApplication* const instance = claim_single_instance();
  static StartedApp app = start_app(frontend_asset_entries(), analytics_enabled, options);
  if (instance != nullptr) g_signal_connect(instance, "activate", G_CALLBACK(present_main_window), app.shell.get());
  gtk_main();
  // The loop ends when the main window closes; queued reports and events are not waited for.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace mirovan::gtk
