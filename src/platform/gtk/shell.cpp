/*
 * Opens the configured GTK windows, each with a WebKit view, and carries traffic between their
 * pages and the application. A page message passes a permission gate and then goes to an
 * application handler, run at once, or to a plugin command, run at once or on a worker thread.
 * Events travel the other way as scripts evaluated in the registered views. The same code serves
 * the page's assets, sends outside links to the opener plugin and turns file drags into events.
 * Plugins must be registered before a page calls them, and teardown joins the worker before the
 * windows are destroyed.
 */
#include "platform/gtk/shell.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "platform/drag_drop.hpp"
#include "platform/gtk/automation.hpp"
#include "platform/gtk/bridge_script.hpp"
#include "platform/permissions.hpp"
#include "shared/json_reader.hpp"
#include "shared/json_writer.hpp"
#include "shared/text.hpp"

namespace mirovan::gtk {

namespace {

// Runs the plugin commands that may block, one at a time in arrival order, off the main thread.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      // The flag changes under the mutex so that the loop cannot test it, miss the change and then
      // sleep through the notification.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      // The queue has no limit and posting does not wait for a running job, so the main thread is
      // held only for the push.
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        // Stopping alone does not end the loop: with the flag set and three jobs queued, all three
        // still run, and the thread returns once the queue is empty. The destructor's join
        // therefore waits for everything posted.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs with the mutex released, so new jobs can be posted while this one blocks.
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

// Wraps a result that is already JSON text, which goes in raw and so must be well formed. An empty
// result becomes null, and the 32 spare bytes cover the wrapper around the value.
std::string success_json(std::string_view value_json) {
  std::string out;
  // Sized once: a monorepo's detail is a hundred megabytes, and growing into it copies it again.
  out.reserve(value_json.size() + 32);
  JsonWriter w(out);
  w.begin_object().bool_field("ok", true).key("value").raw(value_json.empty() ? "null" : value_json).end_object();
  return out;
}

// Here the text is plain, not JSON, so it is written as a string field and the writer does the
// quoting.
std::string failure_json(std::string_view text) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().bool_field("ok", false).string_field("error", text).end_object();
  return out;
}

std::string result_json(const Result<std::string>& result) {
  return result.ok() ? success_json(result.value()) : failure_json(app_error_to_string(result.error()));
}

// Answers one page message; the reply and its JavaScript context are referenced until then. The
// answer goes as its JSON text, which the bridge parses in the page: built into values here, a
// project detail of a hundred megabytes would be parsed in this process and copied value by value
// into the page's, at many times the cost and memory of one JSON.parse there. The bridge answers
// text it cannot parse with its JSON error; text that is not UTF-8 never reaches it.
void answer(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& json) {
  const std::string refused =
      is_valid_utf8(json) ? std::string() : failure_json("JSON error: invalid UTF-8 in the reply");
  // Picks the text without copying the reply. Both candidates live until the function ends, which
  // the borrowed bytes below depend on.
  const std::string& sent = refused.empty() ? json : refused;
  // Static bytes only point at the string's buffer; releasing them frees the wrapper and leaves
  // the text alone.
  GBytes* text = g_bytes_new_static(sent.data(), sent.size());
  JSCValue* value = jsc_value_new_string_from_bytes(js, text);
  g_bytes_unref(text);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// Carries a finished plugin answer from the worker to the main loop. It owns one reference to the
// reply and one to the context, both taken before the job was posted, and its JSON is built on the
// worker.
struct DeferredAnswer {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string json;
};

gboolean deliver_deferred_answer(gpointer data) {
  auto* deferred = static_cast<DeferredAnswer*>(data);
  answer(deferred->reply, deferred->js, deferred->json);
  // One delivery is enough. The references are not dropped here but in the release callback, which
  // GLib calls when it is done with the data.
  return G_SOURCE_REMOVE;
}

void release_deferred_answer(gpointer data) {
  auto* deferred = static_cast<DeferredAnswer*>(data);
  webkit_script_message_reply_unref(deferred->reply);
  g_object_unref(deferred->js);
  delete deferred;
}

// The web views events go to; read and changed on the main thread only.
struct EventTargets {
  // Each weak reference has its own allocation because GLib records its address: the vector may
  // move the pointers as it grows, but a GWeakRef itself must stay where it was initialised.
  std::vector<std::unique_ptr<GWeakRef>> views;
  ~EventTargets() {
    for (auto& ref : views) g_weak_ref_clear(ref.get());
  }
};

// Shares ownership of the targets, so a queued event still has a valid list to walk even if the
// shell has gone by the time it runs.
struct PendingEmit {
  std::shared_ptr<EventTargets> targets;
  std::string script;
};

gboolean run_emit(gpointer data) {
  auto* emit = static_cast<PendingEmit*>(data);
  for (auto& ref : emit->targets->views) {
    // Gives a strong reference, or null once the view is finalised. Holding it keeps the view
    // alive during the call, and it is given back right after. Entries of dead views stay in the
    // list and are skipped.
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(ref.get()));
    if (view == nullptr) continue;
    webkit_web_view_evaluate_javascript(view, emit->script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    g_object_unref(view);
  }
  return G_SOURCE_REMOVE;
}

// Evaluates `__emit(event, payload)` in every window's main frame, on the main thread.
class WebViewEvents final : public EventSink {
 public:
  explicit WebViewEvents(std::shared_ptr<EventTargets> targets) : targets_(std::move(targets)) {}

  // Builds the script on the calling thread and reports success without waiting for any page to
  // run it. The test in front of the call makes the script do nothing in a page that lacks the
  // bridge.
  Status emit(std::string_view event, std::string_view payload_json) override {
    // The payload crosses as a string that the page parses, so it can only ever be data.
    std::string script = "window.__MIROVAN_INTERNALS__ && window.__MIROVAN_INTERNALS__.__emit(" +
                         json_string(event) + ", JSON.parse(" + json_string(payload_json) + "));";
    // GLib runs the callback at once when the caller owns the default main context; while the main
    // loop runs, a call from the worker is queued for it. The last argument frees the event after
    // either path.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_emit, new PendingEmit{targets_, std::move(script)},
                               [](gpointer data) { delete static_cast<PendingEmit*>(data); });
    return {};
  }

 private:
  std::shared_ptr<EventTargets> targets_;
};

}  // namespace


// State of one window. Its address is the user data of the signal handlers and of the idle source,
// so slots are held by unique_ptr and stay put when the window list grows.
struct WindowSlot {
  DesktopShell::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Holds the reference from its creation, separate from the view's own, which the shell's
  // destructor gives back.
  WebKitUserContentManager* content = nullptr;
  // Stays 0 unless this is the main window and closing it should end the application.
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

// At the limit the oldest reply makes room: message 257 releases message 1, whose promise may then
// settle.
constexpr std::size_t kMaxUnanswered = 256;

#ifdef NDEBUG
constexpr bool kDeveloperBuild = false;
#else
constexpr bool kDeveloperBuild = true;
#endif

// What the callbacks share. The transparent comparators allow lookups by string_view without
// building a string. The plugin names repeat the map's keys as a plain set for the permission
// gate, and registration must keep the two in step.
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

namespace {

// Answers a request on the application's scheme from the bundled assets. A missing path counts as
// the root, and an asset that cannot be resolved ends the request with a not-found error.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto* shell = static_cast<DesktopShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto response = resolve_asset_request(shell->context().assets, path != nullptr ? path : "/");
  if (!response) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Read before the bytes are moved out on the next line, after which the response no longer has a
  // dependable size.
  const gsize size = response->bytes.size();
  // The string moves to the heap so the stream can read its buffer without a copy. The GBytes owns
  // it from here and deletes it when the last reader lets go, which may be after this function
  // returns.
  auto* owned = new std::string(std::move(response->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size,
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(reply, response->content_type.c_str());
  webkit_uri_scheme_response_set_status(reply, 200, "OK");
  // Also as a header, so the page's own fetches see the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  // These drop only the local references; WebKit keeps what it needs to finish sending.
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Runs a plugin command and answers `reply`; without a reply (the shell's own calls) the answer
// is dropped.
void run_plugin_command(DesktopShell::Impl& impl, const PluginCommand& command, std::string name, Json args,
                        WebKitScriptMessageReply* reply, JSCContext* js) {
  const AppHandle app = impl.shell->app_handle();
  // A main-thread command is answered before this function returns, so it can borrow the arguments
  // and needs no extra references. The interface waits while it runs.
  if (command.main_thread) {
    PluginCall call{std::move(name), &args, app};
    auto result = command.handler(call);
    if (reply != nullptr) {
      answer(reply, js, result_json(result));
    }
    return;
  }
  if (reply != nullptr) {
    // The worker answers after the signal handler has returned, when the caller's references may
    // be gone. These two pass to the deferred answer, which releases them.
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
  }
  if (!impl.worker) impl.worker = std::make_unique<Worker>();
  // Everything the job needs is captured by value, including a copy of the handler, so it does not
  // depend on the plugin map or on this call's stack.
  impl.worker->post([handler = command.handler, name = std::move(name), args = std::move(args), app, reply, js] {
    PluginCall call{name, &args, app};
    auto result = handler(call);
    if (reply == nullptr) return;
    auto* deferred = new DeferredAnswer{reply, js, result_json(result)};
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_deferred_answer, deferred,
                               release_deferred_answer);
  });
}

// Null when either the plugin or the command is unknown. The pointer leads into the plugin map, so
// it must not be kept across a registration that replaces that plugin.
const PluginCommand* find_plugin_command(const DesktopShell::Impl& impl, std::string_view plugin_name,
                                         std::string_view command) {
  auto plugin = impl.plugins.find(plugin_name);
  if (plugin == impl.plugins.end()) return nullptr;
  auto it = plugin->second.commands.find(command);
  return it != plugin->second.commands.end() ? &it->second : nullptr;
}

// A reply released unanswered would settle the page's promise; keeping it does not.
void leave_unanswered(WindowSlot& slot, WebKitScriptMessageReply* reply) {
  // Making room before the push keeps the queue at or under the limit.
  if (slot.unanswered.size() == kMaxUnanswered) {
    webkit_script_message_reply_unref(slot.unanswered.front());
    slot.unanswered.pop_front();
  }
  slot.unanswered.push_back(webkit_script_message_reply_ref(reply));
}

// A member that is absent or not a string reads as empty text, so a message without a key or
// command still reaches the gate and is judged there.
std::string text_member(const JsonNode& object, std::string_view name) {
  const std::optional<JsonNode> member = json_member(object, name);
  return member && member->kind() == JsonNode::Kind::String ? member->text() : std::string();
}

// Takes one message from parse through gate to dispatch. Each path ends by answering the reply,
// handing it to the worker's job or parking it with the unanswered ones.
void handle_page_message(WindowSlot* slot, JSCValue* value, WebKitScriptMessageReply* reply) {
  DesktopShell::Impl& impl = *slot->impl;
  JSCContext* js = jsc_value_get_context(value);

  // Read in place, as the headless driver reads its lines: a command's arguments are decoded
  // straight from this text, so a list of millions of ids costs its text and what the command
  // keeps of it, not a tree of values.
  char* raw = jsc_value_to_json(value, 0);
  // A value with no JSON form gives a null pointer and is read as "null", which then fails the
  // object test below. The parsed nodes refer to this string, so it must outlive them.
  const std::string text = raw != nullptr ? raw : "null";
  g_free(raw);
  auto parsed = JsonDocument::parse(text, JsonMode::Value);
  if (!parsed.ok() || parsed.value().root().kind() != JsonNode::Kind::Object) {  // not ours: no answer
    leave_unanswered(*slot, reply);
    return;
  }
  const JsonDocument& message = parsed.value();
  const std::string sent_key = text_member(message.root(), "key");
  const std::string command = text_member(message.root(), "cmd");
  std::optional<JsonNode> args = json_member(message.root(), "args");
  // An explicit null counts as no arguments: an application command then gets an empty payload, a
  // plugin command an empty object.
  if (args && args->kind() == JsonNode::Kind::Null) args.reset();

  // The origin is judged by the address the view reports, not by anything the message says about
  // itself.
  const char* uri = webkit_web_view_get_uri(slot->view);
  const IpcCaller caller{slot->label, slot->label, uri != nullptr ? uri : ""};
  // Nothing is looked up or run before this decision. Drop parks the reply and leaves the page
  // waiting, while Refuse tells it why.
  const GateDecision decision =
      check_ipc_request(impl.shell->context().permissions, impl.shell->invoke_key(), sent_key, command, caller,
                        content_origin(caller.url, impl.schemes), impl.plugin_names);

  switch (decision.route) {
    case GateDecision::Route::Drop:
      leave_unanswered(*slot, reply);
      return;
    case GateDecision::Route::Refuse:
      answer(reply, js, failure_json(decision.refusal));
      return;
    case GateDecision::Route::Application: {
      // The payload is rooted at the arguments inside the same document, so the handler sees them
      // without the key and command around them.
      const InvokePayload payload = args ? InvokePayload(message.rooted_at(*args)) : InvokePayload();
      DispatchContext context{impl.shell->registry(), impl.shell->app_handle()};
      auto result = invoke_handler(context, command, payload);
      // No result means no handler has this name, which differs from a handler that ran and
      // returned an error.
      if (!result) {
        answer(reply, js, failure_json(command_not_found_text(command)));
      } else {
        answer(reply, js, result->ok ? success_json(result->json) : failure_json(result->error));
      }
      return;
    }
    case GateDecision::Route::Plugin: {
      const PluginCommand* found = find_plugin_command(impl, decision.plugin, decision.plugin_command);
      // The gate can route to a plugin that has no such command; the page then gets the same text
      // as for an unknown application command.
      if (found == nullptr) {
        answer(reply, js, failure_json(command_not_found_text(command)));
        return;
      }
      run_plugin_command(impl, *found, decision.plugin_command, args ? json_value_of(*args) : Json::object(), reply,
                         js);
      return;
    }
  }
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* slot = static_cast<WindowSlot*>(data);
  // No exception may unwind into GLib: a message too large for the memory left is answered.
  try {
    handle_page_message(slot, value, reply);
  } catch (const std::bad_alloc&) {
    answer(reply, jsc_value_get_context(value), failure_json(app_error_to_string(AppError::out_of_memory())));
  }
  // Tells WebKit the message is taken care of, also when its reply was only parked.
  return TRUE;
}

// The page stays on the application's own scheme: every navigation or new window elsewhere is
// refused, and a link the user clicks to the web, mail or telephone opens in the desktop's
// handler instead, within the opener's URL scope.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Other decisions, such as those about responses, are left to WebKit's default handling.
    return FALSE;
  }
  auto& slot = *static_cast<WindowSlot*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri != nullptr ? uri : "";
  if (content_origin(url, slot.impl->schemes) == ContentOrigin::Local) return FALSE;
  // Refused before the link is examined, so no later return can let the navigation through.
  webkit_policy_decision_ignore(decision);

  // Both conditions must hold: a redirect or a click made by script ends here, refused and not
  // opened elsewhere.
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      !webkit_navigation_action_is_user_gesture(action)) {
    return TRUE;
  }
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  const std::string_view name = scheme != nullptr ? scheme : "";
  // Worked out before the scheme is freed, because the name is only a view into it. An address
  // without a scheme gives an empty name and stays refused.
  const bool external = name == "http" || name == "https" || name == "mailto" || name == "tel";
  g_free(scheme);
  // Going through the plugin's own command applies its scope to links too. If no opener is
  // registered, the link is refused and nothing opens.
  const PluginCommand* open_url = external ? find_plugin_command(*slot.impl, "opener", "open_url") : nullptr;
  if (open_url != nullptr) {
    Json args = Json::object();
    args["url"] = url;
    run_plugin_command(*slot.impl, *open_url, "open_url", std::move(args), nullptr, nullptr);
  }
  return TRUE;
}

// Drag and drop of files from outside the window.

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Files dragged in from another program; drags inside the page stay WebKit's own.
bool is_external_file_drag(GtkWidget*, GdkDragContext* context) {
  // GTK knows a source widget only for a drag that began in this process.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

void emit_drag_events(WindowSlot& slot, const std::vector<DragEvent>& events) {
  // Each event goes to the pages of all windows, not just the one under the pointer, since the
  // application's event sink has no notion of a target window.
  for (const DragEvent& event : events) (void)slot.impl->shell->app_handle().emit(event.name, event.payload_json);
}

void cancel_pending_leave(WindowSlot& slot) {
  // The idle source holds the slot's address, so it must be removed before the slot is freed. The
  // zero marks that none is queued.
  if (slot.pending_leave != 0) g_source_remove(slot.pending_leave);
  slot.pending_leave = 0;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  if (!is_external_file_drag(widget, context)) return FALSE;
  std::vector<DragEvent> events;
  // The tracker says when the file list is needed. The request is asynchronous, and its data
  // arrives in the data-received handler.
  if (slot.drag.motion(x, y, events)) gtk_drag_get_data(widget, context, uri_list_atom(), time);
  emit_drag_events(slot, events);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  // TRUE claims the drag, which keeps WebKit's own handler from also acting on it.
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  // With no external drag in progress the data belongs to a drag WebKit handles, so the signal
  // goes on to it.
  if (!slot.drag.active()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  std::vector<DragEvent> events;
  const bool dropped = slot.drag.paths(paths, events);
  emit_drag_events(slot, events);
  // Data fetched while hovering must not end the drag; only data for a drop does. The FALSE tells
  // the source not to delete its files.
  if (dropped) gtk_drag_finish(context, TRUE, FALSE, time);
}

gboolean settle_drag_leave(gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  // Cleared first because this source ends on return, and its id must not be removed again later.
  slot.pending_leave = 0;
  std::vector<DragEvent> events;
  slot.drag.leave_settled(events);
  emit_drag_events(slot, events);
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  if (!slot.drag.active()) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave just before a drop as well, so the two cannot be told apart yet. Waiting for
  // an idle moment lets the drop be recorded first, and one queued source is enough.
  if (slot.drag.leave() && slot.pending_leave == 0) slot.pending_leave = g_idle_add(settle_drag_leave, &slot);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  if (!is_external_file_drag(widget, context)) return FALSE;
  // The position is recorded before the data is requested, so the tracker already knows of the
  // drop when the paths arrive. The drag stays open until then.
  slot.drag.drop(x, y);
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_main_window_destroyed(GtkWidget*, gpointer) { gtk_main_quit(); }

void apply_window_config(GtkWindow* window, const WindowConfig& config) {
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_position(window, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focus);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  // Needs both coordinates; one alone is ignored.
  if (config.x && config.y) gtk_window_move(window, static_cast<int>(*config.x), static_cast<int>(*config.y));
  GdkGeometry hints{};
  int mask = 0;
  // One given side is enough. A minimum width of 800 alone becomes 800 by 0, and a missing maximum
  // side becomes 32767, which in practice leaves it free.
  if (config.min_width || config.min_height) {
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT16));
    hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT16));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
}

}  // namespace

std::string app_url(std::string_view path) {
  std::string url = std::string(kAppScheme) + "://localhost";
  // Adds the slash only when it is missing: "index.html" and "/index.html" give the same address,
  // and an empty path gives the root.
  if (path.empty() || path.front() != '/') url += '/';
  return url + std::string(path);
}

DesktopShell::DesktopShell(AppContext context, std::string invoke_key, StateRegistry* registry, ShellOptions options)
    : context_(std::move(context)),
      invoke_key_(std::move(invoke_key)),
      registry_(registry),
      options_(options),
      impl_(std::make_unique<Impl>()) {
  impl_->shell = this;
  // The sink shares only the list of views, so copies of the handle do not depend on the shell
  // itself. The list is empty until windows are created.
  app_ = AppHandle{std::make_shared<WebViewEvents>(impl_->event_targets)};
  impl_->web_context = webkit_web_context_new();
  // One local page: no cache of other pages or their resources is worth its memory.
  webkit_web_context_set_cache_model(impl_->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The handler receives this shell's address, so the shell must stay in place while the web
  // context serves requests.
  webkit_web_context_register_uri_scheme(impl_->web_context, kAppScheme, serve_app_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  // The view is looked up when automation asks for it, because no window exists yet at this point.
  if (options_.automation) allow_automation(impl_->web_context, [this] { return web_view("main"); });
}

DesktopShell::~DesktopShell() {
  impl_->worker.reset();  // finishes running plugin commands; their answers stay queued safely
  for (auto& slot : impl_->windows) {
    // Without this, destroying the main window below would call the quit handler during teardown.
    if (slot->destroy_handler != 0) g_signal_handler_disconnect(slot->window, slot->destroy_handler);
    cancel_pending_leave(*slot);
    // The handlers carry the slot's address, so they go before the widgets are destroyed and the
    // slot is freed.
    g_signal_handlers_disconnect_by_data(slot->view, slot.get());
    g_signal_handlers_disconnect_by_data(slot->content, slot.get());
    gtk_widget_destroy(slot->window);
    g_object_unref(slot->content);
  }
  g_object_unref(impl_->web_context);
}

void DesktopShell::register_plugin(Plugin plugin) {
  impl_->plugin_names.insert(plugin.name);
  // Copied before the plugin is moved, since the name serves as the key while the plugin itself
  // becomes the value. A second plugin of the same name replaces the first.
  std::string name = plugin.name;
  impl_->plugins.insert_or_assign(std::move(name), std::move(plugin));
}

Status DesktopShell::create_windows() {
  for (const WindowConfig& config : context_.config.windows) {
    // A label that already has a window is skipped, so a repeated call or a duplicate entry opens
    // nothing new.
    if (!config.create || window(config.label) != nullptr) continue;
    auto slot = std::make_unique<WindowSlot>();
    slot->impl = impl_.get();
    slot->label = config.label;
    slot->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    apply_window_config(GTK_WINDOW(slot->window), config);

    slot->content = webkit_user_content_manager_new();
    // Injected at document start, so the bridge exists before the page's own scripts run, and only
    // in the top frame, so embedded frames are not given the invoke key.
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(invoke_key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(slot->content, script);
    webkit_user_script_unref(script);
    const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandlerName;
    // Connected before the handler is registered, so no message can arrive while nobody listens.
    g_signal_connect(slot->content, signal.c_str(), G_CALLBACK(on_page_message), slot.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(slot->content, kMessageHandlerName,
                                                                                nullptr)) {
      return AppError::message("cannot register the page bridge's message handler");
    }

    const gboolean automated = options_.automation && config.label == "main";
    // These properties can be set only while the view is being constructed, hence the generic
    // constructor.
    slot->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context,
                                              "user-content-manager", slot->content, "is-controlled-by-automation",
                                              automated, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(slot->view);
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    // The inspector reads and changes everything the page holds: a release build never offers it.
    webkit_settings_set_enable_developer_extras(settings, kDeveloperBuild && config.devtools.value_or(true));
    webkit_settings_set_enable_page_cache(settings, FALSE);  // the page is never navigated back to
    if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
    if (config.background_color) {
      GdkRGBA color;
      // A colour GDK cannot parse is ignored, and the view keeps its default.
      if (gdk_rgba_parse(&color, config.background_color->c_str())) {
        webkit_web_view_set_background_color(slot->view, &color);
      }
    }
    g_signal_connect(slot->view, "decide-policy", G_CALLBACK(on_decide_policy), slot.get());
    // Without these handlers, file drags get WebKit's usual treatment.
    if (config.drag_drop_enabled) {
      g_signal_connect(slot->view, "drag-motion", G_CALLBACK(on_drag_motion), slot.get());
      g_signal_connect(slot->view, "drag-leave", G_CALLBACK(on_drag_leave), slot.get());
      g_signal_connect(slot->view, "drag-drop", G_CALLBACK(on_drag_drop), slot.get());
      g_signal_connect(slot->view, "drag-data-received", G_CALLBACK(on_drag_data_received), slot.get());
    }
    gtk_container_add(GTK_CONTAINER(slot->window), GTK_WIDGET(slot->view));

    auto ref = std::make_unique<GWeakRef>();
    g_weak_ref_init(ref.get(), slot->view);
    impl_->event_targets->views.push_back(std::move(ref));
    if (options_.quit_on_last_window_closed && config.label == "main") {
      slot->destroy_handler = g_signal_connect(slot->window, "destroy", G_CALLBACK(on_main_window_destroyed), nullptr);
    }

    // Loading comes after the bridge, the handlers and the event registration, so the page meets a
    // finished window.
    webkit_web_view_load_uri(slot->view, app_url(config.url).c_str());
    if (config.visible) gtk_widget_show_all(slot->window);
    // Moving the pointer leaves the slot itself where it is, so the addresses given to the
    // handlers stay valid.
    impl_->windows.push_back(std::move(slot));
  }
  return {};
}

Status DesktopShell::set_main_window_icon() {
  // Without either there is nothing to set, which is not a failure of setup.
  GtkWindow* main = window("main");
  const WindowIcon& icon = context_.default_window_icon;
  if (main == nullptr || icon.rgba == nullptr) return {};
  // The pixbuf borrows the icon's pixels and has no free callback, so they must outlive its use.
  // Rows are packed at four bytes a pixel: a 32-pixel-wide icon has rows of 128 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr);
  if (pixbuf == nullptr) return AppError::message("cannot make the window icon");
  gtk_window_set_icon(main, pixbuf);
  g_object_unref(pixbuf);
  return {};
}

// Returns a borrowed pointer, or null for a label with no window, which window creation uses to
// detect labels already in use.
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
