// The page bridge: the page's messages through the permission gate to the dispatcher and the
// plugins, their answers, and the core's events back to every window's page.
#include <cstring>
#include <deque>
#include <functional>

#include "app/gtk/bridge_script.hpp"
#include "app/gtk/shell_parts.hpp"
#include "app/permissions.hpp"
#include "lib/dispatcher.hpp"
#include "shared/json_writer.hpp"
#include "shared/secret.hpp"
#include "shared/text.hpp"

namespace mirovan::gtk {

namespace {

std::string success_json(std::string_view value_json) {
  std::string out;
  // Sized once: a monorepo's detail is a hundred megabytes, and growing into it copies it again.
  out.reserve(value_json.size() + 32);
  JsonWriter w(out);
  w.begin_object().bool_field("ok", true).key("value").raw(value_json.empty() ? "null" : value_json).end_object();
  return out;
}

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
  const std::string& sent = refused.empty() ? json : refused;
  GBytes* text = g_bytes_new_static(sent.data(), sent.size());
  JSCValue* value = jsc_value_new_string_from_bytes(js, text);
  g_bytes_unref(text);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

struct DeferredAnswer {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string json;
};

gboolean deliver_deferred_answer(gpointer data) {
  auto* deferred = static_cast<DeferredAnswer*>(data);
  answer(deferred->reply, deferred->js, deferred->json);
  return G_SOURCE_REMOVE;
}

void release_deferred_answer(gpointer data) {
  auto* deferred = static_cast<DeferredAnswer*>(data);
  webkit_script_message_reply_unref(deferred->reply);
  g_object_unref(deferred->js);
  delete deferred;
}

struct PendingEmit {
  std::shared_ptr<EventTargets> targets;
  std::string script;
};

gboolean run_emit(gpointer data) {
  auto* emit = static_cast<PendingEmit*>(data);
  for (auto& ref : emit->targets->views) {
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(ref.get()));
    if (view == nullptr) continue;
    webkit_web_view_evaluate_javascript(view, emit->script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    g_object_unref(view);
  }
  return G_SOURCE_REMOVE;
}

class WebViewEvents final : public EventSink {
 public:
  explicit WebViewEvents(std::shared_ptr<EventTargets> targets) : targets_(std::move(targets)) {}

  Status emit(std::string_view event, std::string_view payload_json) override {
    // The payload crosses as a string that the page parses, so it can only ever be data.
    std::string script = "window.__MIROVAN_INTERNALS__ && window.__MIROVAN_INTERNALS__.__emit(" + json_string(event) +
                         ", JSON.parse(" + json_string(payload_json) + "));";
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_emit, new PendingEmit{targets_, std::move(script)},
                               [](gpointer data) { delete static_cast<PendingEmit*>(data); });
    return {};
  }

 private:
  std::shared_ptr<EventTargets> targets_;
};

constexpr std::size_t kMaxUnanswered = 256;

// A reply released unanswered would settle the page's promise; keeping it does not.
void leave_unanswered(WindowSlot& slot, WebKitScriptMessageReply* reply) {
  if (slot.unanswered.size() == kMaxUnanswered) {
    webkit_script_message_reply_unref(slot.unanswered.front());
    slot.unanswered.pop_front();
  }
  slot.unanswered.push_back(webkit_script_message_reply_ref(reply));
}

// A text property of the page's message object, or null when it has none; freed with g_free.
char* string_property(JSCValue* value, const char* name) {
  if (!jsc_value_is_object(value)) return nullptr;
  JSCValue* property = jsc_value_object_get_property(value, name);
  char* text = jsc_value_is_string(property) ? jsc_value_to_string(property) : nullptr;
  g_object_unref(property);
  return text;
}

// The message's text, wiped before it is freed: it may hold a passphrase or a value.
struct MessageText {
  char* data;
  ~MessageText() {
    if (data == nullptr) return;
    secure_wipe(data, std::strlen(data));
    g_free(data);
  }
  std::string_view view() const { return data != nullptr ? std::string_view(data) : std::string_view(); }
};

// The page posts {key, message}: the launch's key beside the message's JSON text, read once as
// the driver reads its lines. A message that cannot be read is still answered, with the reader's
// error, when its key is this launch's; without the key nothing is answered.
void handle_page_message(WindowSlot* slot, JSCValue* value, WebKitScriptMessageReply* reply) {
  DesktopShell::Impl& impl = *slot->impl;
  JSCContext* js = jsc_value_get_context(value);

  const MessageText sent_key{string_property(value, "key")};
  if (!invoke_key_matches(impl.shell->invoke_key(), sent_key.view())) {
    leave_unanswered(*slot, reply);
    return;
  }
  const MessageText text{string_property(value, "message")};
  auto parsed = read_invoke_message(text.view());
  if (!parsed.ok()) {
    answer(reply, js, failure_json(app_error_to_string(parsed.error().app_error(text.view()))));
    return;
  }
  const InvokeMessage& message = parsed.value();
  const std::string command = message.command.value_or(std::string());
  const std::optional<JsonNode> form = json_member(message.document.root(), "form");
  const ReplyForm reply_form =
      form && form->kind() == JsonNode::Kind::String && form->text() == "page" ? ReplyForm::Page : ReplyForm::Full;

  const char* uri = webkit_web_view_get_uri(slot->view);
  const IpcCaller caller{slot->label, slot->label, uri != nullptr ? uri : ""};
  const GateDecision decision =
      check_ipc_request(impl.shell->context().permissions, impl.shell->invoke_key(), sent_key.view(), command, caller,
                        content_origin(caller.url, impl.schemes), impl.plugin_names);

  switch (decision.route) {
    case GateDecision::Route::Drop: leave_unanswered(*slot, reply); return;
    case GateDecision::Route::Refuse: answer(reply, js, failure_json(decision.refusal)); return;
    case GateDecision::Route::Application: {
      DispatchContext context{impl.shell->registry(), impl.shell->app_handle(), reply_form};
      auto result = invoke_handler(context, command, message.payload);
      if (!result) {
        answer(reply, js, failure_json(command_not_found_text(command)));
        return;
      }
      std::string sent = result->ok ? success_json(result->json) : failure_json(result->error);
      answer(reply, js, sent);
      if (result->secret) wipe_string(sent);
      return;
    }
    case GateDecision::Route::Plugin: {
      const PluginCommand* found = find_plugin_command(impl, decision.plugin, decision.plugin_command);
      if (found == nullptr) {
        answer(reply, js, failure_json(command_not_found_text(command)));
        return;
      }
      // Plugins read their arguments as a value; absent or null arguments are an empty object.
      const JsonNode args = message.payload.value.root();
      Json plugin_args = args.kind() == JsonNode::Kind::Null ? Json::object() : json_value_of(args);
      run_plugin_command(impl, *found, decision.plugin_command, std::move(plugin_args), reply, js);
      return;
    }
  }
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  // No exception may unwind into GLib: a message too large for the memory left is answered.
  try {
    handle_page_message(static_cast<WindowSlot*>(data), value, reply);
  } catch (const std::bad_alloc&) {
    answer(reply, jsc_value_get_context(value), failure_json(app_error_to_string(AppError::out_of_memory())));
  }
  return TRUE;
}

}  // namespace

std::shared_ptr<EventSink> make_page_events(std::shared_ptr<EventTargets> targets) {
  return std::make_shared<WebViewEvents>(std::move(targets));
}

Status attach_bridge(WindowSlot& slot, const std::string& invoke_key, const std::string& error_report_dsn) {
  slot.content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(invoke_key, error_report_dsn).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(slot.content, script);
  webkit_user_script_unref(script);
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandlerName;
  g_signal_connect(slot.content, signal.c_str(), G_CALLBACK(on_page_message), &slot);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(slot.content, kMessageHandlerName,
                                                                              nullptr)) {
    return AppError::message("cannot register the page bridge's message handler");
  }
  return {};
}

void add_event_target(EventTargets& targets, WebKitWebView* view) {
  auto ref = std::make_unique<GWeakRef>();
  g_weak_ref_init(ref.get(), view);
  targets.views.push_back(std::move(ref));
}

const PluginCommand* find_plugin_command(const DesktopShell::Impl& impl, std::string_view plugin_name,
                                         std::string_view command) {
  auto plugin = impl.plugins.find(plugin_name);
  if (plugin == impl.plugins.end()) return nullptr;
  auto it = plugin->second.commands.find(command);
  return it != plugin->second.commands.end() ? &it->second : nullptr;
}

void run_plugin_command(DesktopShell::Impl& impl, const PluginCommand& command, std::string name, Json args,
                        WebKitScriptMessageReply* reply, JSCContext* js) {
  const AppHandle app = impl.shell->app_handle();
  if (command.main_thread) {
    PluginCall call{std::move(name), &args, app};
    auto result = command.handler(call);
    if (reply != nullptr) {
      answer(reply, js, result_json(result));
    }
    return;
  }
  if (reply != nullptr) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
  }
  if (!impl.worker) impl.worker = std::make_unique<Worker>();
  impl.worker->post([handler = command.handler, name = std::move(name), args = std::move(args), app, reply, js] {
    PluginCall call{name, &args, app};
    auto result = handler(call);
    if (reply == nullptr) return;
    auto* deferred = new DeferredAnswer{reply, js, result_json(result)};
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_deferred_answer, deferred, release_deferred_answer);
  });
}

}  // namespace mirovan::gtk
