// What the files of the desktop shell share: a window's slot, the shell's internals, and what the
// bridge (bridge.cpp), the scheme handler (scheme.cpp) and drag and drop (drag_drop.cpp) offer the
// window set-up (window.cpp) and the shell itself (shell.cpp). Private to src/app/gtk/.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/drag_drop.hpp"
#include "app/gtk/shell.hpp"
#include "app/gtk/worker.hpp"
#include "app/plugin.hpp"
#include "shared/events.hpp"
#include "shared/json_reader.hpp"
#include "shared/result.hpp"

namespace mirovan::gtk {

// The web views events go to; read and changed on the main thread only.
struct EventTargets {
  std::vector<std::unique_ptr<GWeakRef>> views;
  ~EventTargets() {
    for (auto& ref : views) g_weak_ref_clear(ref.get());
  }
};

struct WindowSlot {
  DesktopShell::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  gulong destroy_handler = 0;
  DragTracker drag;
  guint pending_leave = 0;  // the idle source that settles a leave
  // Requests without this launch's key: held unanswered, so the page's promise stays pending,
  // until the window goes. Bounded, so a page cannot grow it without end.
  std::deque<WebKitScriptMessageReply*> unanswered;
  ~WindowSlot() {
    for (WebKitScriptMessageReply* reply : unanswered) webkit_script_message_reply_unref(reply);
  }
};

struct DesktopShell::Impl {
  DesktopShell* shell = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, Plugin, std::less<>> plugins;
  std::set<std::string, std::less<>> plugin_names;
  std::set<std::string, std::less<>> schemes = {kAppScheme};
  std::vector<std::unique_ptr<WindowSlot>> windows;
  std::shared_ptr<EventTargets> event_targets = std::make_shared<EventTargets>();
  std::unique_ptr<Worker> worker;  // created on the first blocking plugin command
};

// The bridge (bridge.cpp): page messages to the core and plugins, answers and events back.

// Evaluates `__emit(event, payload)` in every target's main frame, on the main thread.
std::shared_ptr<EventSink> make_page_events(std::shared_ptr<EventTargets> targets);
// Makes the slot's content manager: the bridge script with `invoke_key` and the page's
// error-reporting DSN, and the message handler that answers the page's messages.
Status attach_bridge(WindowSlot& slot, const std::string& invoke_key, const std::string& error_report_dsn);
// Events from now on also go to `view`.
void add_event_target(EventTargets& targets, WebKitWebView* view);
const PluginCommand* find_plugin_command(const DesktopShell::Impl& impl, std::string_view plugin_name,
                                         std::string_view command);
// Runs a plugin command and answers `reply`; without a reply (the shell's own calls) the answer
// is dropped.
void run_plugin_command(DesktopShell::Impl& impl, const PluginCommand& command, std::string name, Json args,
                        WebKitScriptMessageReply* reply, JSCContext* js);

// The scheme handler (scheme.cpp): serves the embedded front end on kAppScheme.
void register_app_scheme(WebKitWebContext* web_context, DesktopShell* shell);

// Drag and drop of files from outside the window (drag_drop.cpp).
void connect_file_drops(WindowSlot& slot);
void cancel_pending_leave(WindowSlot& slot);

}  // namespace mirovan::gtk
