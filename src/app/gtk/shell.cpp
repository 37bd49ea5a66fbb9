/*
 * Builds and tears down the shell's shared state and finds windows, views and plugins by name. The
 * constructor prepares the web context and scheme but no window; create_windows adds the slots
 * that the lookups walk. Plugins are kept under their names, a later one replacing an earlier.
 * Teardown runs against that order: worker, windows, then web context.
 */
#include "app/gtk/shell.hpp"

#include "app/content_policy.hpp"
#include "app/gtk/automation.hpp"
#include "app/gtk/shell_parts.hpp"

namespace mirovan::gtk {

// content_policy_ reads context_, so context_ must stay declared before it.
DesktopShell::DesktopShell(AppContext context, std::string invoke_key, StateRegistry* registry, ShellOptions options)
    : context_(std::move(context)),
      invoke_key_(std::move(invoke_key)),
      content_policy_(content_security_policy(kAppScheme, context_.config.page_security.error_report_dsn)),
      registry_(registry),
      options_(options),
      impl_(std::make_unique<Impl>()) {
  impl_->shell = this;
  app_ = AppHandle{make_page_events(impl_->event_targets)};
  impl_->web_context = webkit_web_context_new();
  // One local page: no cache of other pages or their resources is worth its memory.
  webkit_web_context_set_cache_model(impl_->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(impl_->web_context, this);
  // No view exists yet, so the callback looks "main" up when it is called.
  if (options_.automation) allow_automation(impl_->web_context, [this] { return web_view("main"); });
}

DesktopShell::~DesktopShell() {
  impl_->worker.reset();  // finishes running plugin commands; their answers stay queued safely
  for (auto& slot : impl_->windows) {
    // Otherwise destroying the main window here would call gtk_main_quit.
    if (slot->destroy_handler != 0) g_signal_handler_disconnect(slot->window, slot->destroy_handler);
    cancel_pending_leave(*slot);
    g_signal_handlers_disconnect_by_data(slot->view, slot.get());
    g_signal_handlers_disconnect_by_data(slot->content, slot.get());
    gtk_widget_destroy(slot->window);
    g_object_unref(slot->content);
  }
  g_object_unref(impl_->web_context);
}

void DesktopShell::register_plugin(Plugin plugin) {
  impl_->plugin_names.insert(plugin.name);
  // The key needs its own copy because the plugin is moved in the same call.
  std::string name = plugin.name;
  impl_->plugins.insert_or_assign(std::move(name), std::move(plugin));
}

GtkWindow* DesktopShell::window(std::string_view label) const {
  for (const auto& slot : impl_->windows) {
    if (slot->label == label) return GTK_WINDOW(slot->window);
  }
  return nullptr;
}

WebKitWebView* DesktopShell::web_view(std::string_view label) const {
  for (const auto& slot : impl_->windows) {
    if (slot->label == label) return slot->view;
  }
  return nullptr;
}

}  // namespace mirovan::gtk
