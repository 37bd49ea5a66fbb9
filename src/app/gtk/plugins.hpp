// The shell's own plugins: app information, events, native dialogs, the URL opener and process
// restart. Each is a named command set that the page calls through the permission gate.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app_config.hpp"
#include "app/plugin.hpp"

namespace mirovan::gtk {

// version, name, identifier, bundle_type, zolen_version, supports_multiple_windows and the
// listener registrations (accepted; listening happens in the page).
Plugin make_app_plugin(const AppContext& context);
// listen and unlisten (accepted; the page keeps its listeners), emit and emit_to (to the page).
Plugin make_event_plugin();
// open (folders or files, one or several, with filters), save, and message (message, ask, confirm),
// modal to the window that `parent` returns.
Plugin make_dialog_plugin(std::function<GtkWindow*()> parent);
// open_url within the opener's URL scope, reveal_item_in_dir through the desktop's file manager.
Plugin make_opener_plugin(const CommandPermissions& permissions);
// restart: re-executes the file at the path the executable had when the plugin was made, with
// `argv`; exit.
Plugin make_process_plugin(std::vector<std::string> argv);

}  // namespace mirovan::gtk
