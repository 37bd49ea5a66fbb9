/*
 * Builds the plugins behind the page's commands for application facts, events, dialogs, opening
 * URLs and files, and restart and exit. Each factory fills a command map with handlers that take a
 * JSON object and return JSON text or an error. The wrapper around a handler picks its thread:
 * dialogs, events and process control run on the main thread, constant answers and the opener's
 * blocking calls on the worker. Handlers capture copies of what they need, so they do not depend
 * on the factory's arguments after it returns.
 */
#include "app/gtk/plugins.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/updater/updater.hpp"
#include "shared/json_writer.hpp"

namespace mirovan::gtk {

namespace {

std::string json_text(std::string_view text) { return json_string(text); }

// Absent, null and a non-object parent all read as nullptr, so callers treat them alike. The
// pointer leads into `object` and is valid only while that lives unchanged.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// True only for a JSON true: the string "true" and the number 1 both read as false.
bool bool_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The flag makes run_plugin_command call the handler in place and answer before it returns, as GTK
// calls need.
PluginCommand on_main(PluginHandler handler) { return PluginCommand{std::move(handler), true}; }
// The handler runs off the main thread, so it must not touch widgets; its answer is carried back
// to the main loop.
PluginCommand on_worker(PluginHandler handler) { return PluginCommand{std::move(handler), false}; }

PluginHandler answer_null() {
  return [](const PluginCall&) -> Result<std::string> { return std::string("null"); };
}

// Dialogs.

Result<std::string> open_dialog(GtkWindow* parent, const Json& args) {
  const Json* options_ptr = member(args, "options");
  const Json options = options_ptr != nullptr ? *options_ptr : Json::object();
  const bool directory = bool_member(options, "directory");
  const bool multiple = bool_member(options, "multiple");
  const std::string title = string_member(options, "title").value_or(directory ? "Select Folder" : "Open File");

  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, multiple);
  gtk_file_chooser_set_local_only(files, TRUE);
  // An existing directory is opened as the starting folder; other paths are taken as a file to
  // preselect.
  if (auto path = string_member(options, "defaultPath")) {
    if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(files, path->c_str());
    } else {
      gtk_file_chooser_set_filename(files, path->c_str());
    }
  }
  // Name patterns are meant for files, so a folder chooser gets none.
  if (const Json* filters = member(options, "filters"); filters != nullptr && filters->is_array() && !directory) {
    for (const Json& filter : *filters) {
      GtkFileFilter* file_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(file_filter, string_member(filter, "name").value_or("").c_str());
      if (const Json* extensions = member(filter, "extensions"); extensions != nullptr && extensions->is_array()) {
        for (const Json& ext : *extensions) {
          if (!ext.is_string()) continue;
          // "png" becomes "*.png", but "*" stays as it is, because "*.*" would miss names without
          // a dot.
          const std::string pattern = ext.get<std::string>() == "*" ? "*" : "*." + ext.get<std::string>();
          gtk_file_filter_add_pattern(file_filter, pattern.c_str());
        }
      }
      gtk_file_chooser_add_filter(files, file_filter);  // takes the floating reference
    }
  }

  // Cancelling leaves null. Otherwise the answer is a list when `multiple` is set, even for one
  // file, and a single string when it is not.
  std::string reply = "null";
  // This runs a nested main loop, so other page messages and callbacks can be handled before it
  // returns.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(files);
    // The caller owns both the names and the list: each name is freed once copied, then the list's
    // cells.
    for (GSList* n = names; n != nullptr; n = n->next) {
      paths.emplace_back(static_cast<char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
    if (multiple) {
      reply.clear();
      JsonWriter(reply).string_list(paths);
    } else if (!paths.empty()) {
      reply = json_text(paths.front());
    }
  }
  g_object_unref(chooser);
  return reply;
}

Result<std::string> save_dialog(GtkWindow* parent, const Json& args) {
  const Json* options_ptr = member(args, "options");
  const Json options = options_ptr != nullptr ? *options_ptr : Json::object();
  const std::string title = string_member(options, "title").value_or("Save File");
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  // The chooser itself asks before an existing file is picked, so an accepted name may be one that
  // exists.
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  if (auto path = string_member(options, "defaultPath")) {
    if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(files, path->c_str());
    } else if (path->find('/') == std::string::npos) {
      gtk_file_chooser_set_current_name(files, path->c_str());
    } else {
      gtk_file_chooser_set_filename(files, path->c_str());
    }
  }
  std::string reply = "null";
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(files)) {
      reply = json_text(name);
      g_free(name);
    }
  }
  g_object_unref(chooser);
  return reply;
}

Result<std::string> message_dialog(GtkWindow* parent, const Json& args) {
  const std::string text = string_member(args, "message").value_or("");
  const std::string kind = string_member(args, "kind").value_or("info");
  // A kind other than "warning" or "error" keeps the information style.
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (kind == "warning") type = GTK_MESSAGE_WARNING;
  if (kind == "error") type = GTK_MESSAGE_ERROR;

  // Buttons: "Ok" (default), "OkCancel", "YesNo", "YesNoCancel", or labels from okLabel/cancelLabel.
  std::string ok_label = "OK", cancel_label;
  // Labels are settled in layers and the later one wins: the preset or the custom object first,
  // then okLabel and cancelLabel. "OkCancel" with an okLabel of "Delete" shows Cancel and Delete.
  // In a custom object, "yes" overrides "ok" and "no" overrides "cancel".
  if (auto buttons = string_member(args, "buttons")) {
    if (*buttons == "OkCancel") cancel_label = "Cancel";
    if (*buttons == "YesNo" || *buttons == "YesNoCancel") {
      ok_label = "Yes";
      cancel_label = "No";
    }
  } else if (const Json* custom = member(args, "buttons"); custom != nullptr && custom->is_object()) {
    if (auto ok = string_member(*custom, "ok")) ok_label = *ok;
    if (auto yes = string_member(*custom, "yes")) ok_label = *yes;
    if (auto cancel = string_member(*custom, "cancel")) cancel_label = *cancel;
    if (auto no = string_member(*custom, "no")) cancel_label = *no;
  }
  if (auto ok = string_member(args, "okLabel")) ok_label = *ok;
  if (auto cancel = string_member(args, "cancelLabel")) cancel_label = *cancel;

  // The text goes through "%s" so that a percent sign in it is shown and not read as a format. No
  // stock buttons are asked for, since the labels are added below.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_NONE, "%s", text.c_str());
  if (auto title = string_member(args, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  // An empty cancel label means a dialog with one button.
  if (!cancel_label.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Closing the window without a button gives another response code, so it counts as false, even
  // when OK is the only button.
  return std::string(response == GTK_RESPONSE_OK ? "true" : "false");
}

// The opener.

Status launch_default(const std::string& uri) {
  // GLib sets the error on failure; its message is copied before the error is freed.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "cannot open " + uri;
    if (error != nullptr) g_error_free(error);
    return AppError::message(std::move(text));
  }
  return {};
}

// Asks the desktop's file manager over the session bus to select the item, and falls back to
// opening a folder when that gets no answer. Both calls block, which is why the command runs on
// the worker.
Status reveal_item(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  GFile* parent = g_file_get_parent(file);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  bool shown = false;
  if (bus != nullptr) {
    const gchar* items[] = {uri, nullptr};
    // The call takes the floating variant, so it is not freed here. The list holds one URI, the
    // second string is an empty startup id, and the wait is limited to 5000 ms. An error reply or
    // a timeout gives null and leads to the fallback.
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (result != nullptr) {
      shown = true;
      g_variant_unref(result);
    }
    g_object_unref(bus);
  }
  // Only the bus connection can set this error; it is dropped because the fallback covers that
  // case too.
  if (error != nullptr) g_error_free(error);
  Status status;
  if (!shown) {
    // No file manager service: open the folder that holds the item.
    gchar* folder = g_file_get_uri(parent != nullptr ? parent : file);
    status = launch_default(folder);
    g_free(folder);
  }
  g_free(uri);
  if (parent != nullptr) g_object_unref(parent);
  g_object_unref(file);
  return status;
}

}  // namespace

Plugin make_app_plugin(const AppContext& context) {
  Plugin plugin{"app", {}};
  // Encoded once here, so the handlers return finished JSON text and never touch the context from
  // the worker.
  const std::string version = json_text(version_text(context.package.version));
  const std::string name = json_text(context.config.product_name);
  const std::string identifier = json_text(context.config.identifier);
  auto constant = [](std::string value) {
    return on_worker([value](const PluginCall&) -> Result<std::string> { return value; });
  };
  plugin.commands["version"] = constant(version);
  plugin.commands["name"] = constant(name);
  plugin.commands["identifier"] = constant(identifier);
  plugin.commands["zolen_version"] = constant(version);
  plugin.commands["bundle_type"] = constant("null");
  plugin.commands["supports_multiple_windows"] = constant("true");
  plugin.commands["register_listener"] = on_worker(answer_null());
  plugin.commands["remove_listener"] = on_worker(answer_null());
  return plugin;
}

Plugin make_event_plugin() {
  Plugin plugin{"event", {}};
  // Listening needs no record on this side: the core's events go to every window's page, so null
  // is enough of an answer.
  plugin.commands["listen"] = on_main(answer_null());
  plugin.commands["unlisten"] = on_main(answer_null());
  auto emit = [](const PluginCall& call) -> Result<std::string> {
    auto event = string_member(*call.args, "event");
    if (!event || event->empty())
      return AppError::message("invalid args `event` for command `emit`: missing event name");
    // An absent payload and an explicit null both reach the listeners as null; anything else is
    // written back to JSON text.
    const Json* payload = member(*call.args, "payload");
    MV_TRY(call.app.emit(*event, payload != nullptr ? payload->dump() : "null"));
    return std::string("null");
  };
  plugin.commands["emit"] = on_main(emit);
  plugin.commands["emit_to"] = on_main(emit);
  return plugin;
}

Plugin make_dialog_plugin(std::function<GtkWindow*()> parent) {
  Plugin plugin{"dialog", {}};
  // The parent is looked up at each call, not when the plugin is built, so the dialog attaches to
  // the window that exists then.
  plugin.commands["open"] = on_main([parent](const PluginCall& call) { return open_dialog(parent(), *call.args); });
  plugin.commands["save"] = on_main([parent](const PluginCall& call) { return save_dialog(parent(), *call.args); });
  plugin.commands["message"] =
      on_main([parent](const PluginCall& call) { return message_dialog(parent(), *call.args); });
  return plugin;
}

Plugin make_opener_plugin(const CommandPermissions& permissions) {
  Plugin plugin{"opener", {}};
  // The permissions are captured by value, because the handler runs later and on another thread.
  // The URL is checked against them before the desktop is asked to open it.
  plugin.commands["open_url"] = on_worker([permissions](const PluginCall& call) -> Result<std::string> {
    auto url = string_member(*call.args, "url");
    if (!url) return AppError::message("invalid args `url` for command `open_url`: expected a string");
    if (!opener_url_allowed(permissions, *url)) return AppError::message("Not allowed to open url " + *url);
    MV_TRY(launch_default(*url));
    return std::string("null");
  });
  plugin.commands["reveal_item_in_dir"] = on_worker([](const PluginCall& call) -> Result<std::string> {
    auto path = string_member(*call.args, "path");
    // A relative path would be resolved against this process's working directory, so only paths
    // starting with "/" are accepted.
    if (!path || path->empty() || (*path)[0] != '/') {
      return AppError::message("invalid args `path` for command `reveal_item_in_dir`: expected an absolute path");
    }
    // Checked first so that a missing item gives a clear error; the fallback in reveal_item would
    // open its folder and report success.
    if (!g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) return AppError::message("path does not exist: " + *path);
    MV_TRY(reveal_item(*path));
    return std::string("null");
  });
  return plugin;
}

Plugin make_process_plugin(std::vector<std::string> argv) {
  Plugin plugin{"process", {}};
  // The path now, at start-up: after an update has replaced the file, /proc/self/exe still names
  // the old, unlinked image, and a restart through it would run the old version again.
  Result<std::string> path = running_executable_path();
  // If the path cannot be read, restart still has the link to fall back on.
  const std::string executable = path.ok() ? path.value() : std::string("/proc/self/exe");
  plugin.commands["restart"] = on_main([argv, executable](const PluginCall&) -> Result<std::string> {
    // The pointers lead into the captured argv strings, which outlive the call, and execv needs
    // the closing null. It does not write to the strings, so the const_cast is harmless.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // A successful exec replaces the process image and drops unwritten stdio buffers, so they are
    // flushed first.
    std::fflush(nullptr);
    // On success this does not return and the page gets no answer; the new program keeps the same
    // process id.
    execv(executable.c_str(), args.data());
    return AppError::io_errno(errno);  // only reached when exec failed
  });
  plugin.commands["exit"] = on_main([](const PluginCall& call) -> Result<std::string> {
    const Json* code = member(*call.args, "code");
    std::fflush(nullptr);
    // _Exit runs no destructors or atexit handlers and need not flush, hence the flush above. A
    // missing or non-integer code exits with 0. The parent sees only the low eight bits, so 257
    // arrives as 1.
    std::_Exit(code != nullptr && code->is_number_integer() ? code->get<int>() : 0);
  });
  return plugin;
}

}  // namespace mirovan::gtk
