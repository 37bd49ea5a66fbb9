/*
 * Drives a WebKit view from synchronous test code by running the default GLib main context until a
 * condition holds or a time limit passes. Loads and scripts both start an asynchronous operation,
 * then wait in `iterate_until` for a callback to set a flag. The callbacks run inside that loop,
 * so the calls belong on the thread that owns the context.
 */
#include "support/web_view_driver.hpp"

#include <utility>

namespace mirovan::testing {

namespace {

// `failed` tells how to read `result`: the error's message when set, else the script's JSON text.
struct JsCall {
  bool done = false;
  bool failed = false;
  std::string result;
};

void on_js_finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<JsCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    call->failed = true;
    call->result = error != nullptr ? error->message : "unknown JavaScript failure";
    if (error != nullptr) g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    call->result = text != nullptr ? text : "null";
    g_free(text);
    g_object_unref(value);
  }
  call->done = true;
}

gboolean on_deadline(gpointer data) {
  *static_cast<bool*>(data) = true;
  // Returning this removes the timer, which is why `iterate_until` removes it only when it has not
  // fired.
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
}

}  // namespace

bool iterate_until(const std::function<bool()>& done, double limit_seconds) {
  bool expired = false;
  const guint deadline = g_timeout_add(static_cast<guint>(limit_seconds * 1000), on_deadline, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(deadline);
  // Asked once more, so a condition that came true just as the time ran out still counts.
  return done();
}

bool load_and_wait(WebKitWebView* view, const std::function<void()>& start_load, double limit_seconds) {
  bool loaded = false;
  // Connected before the load starts so that its end cannot be missed, and disconnected before
  // returning because the handler writes to a local variable.
  const gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &loaded);
  start_load();
  const bool finished = iterate_until([&] { return loaded; }, limit_seconds);
  g_signal_handler_disconnect(view, handler);
  return finished;
}

ScriptOutcome run_script(WebKitWebView* view, const std::string& body, double limit_seconds) {
  // The result comes back as JSON text, so callers compare or parse plain strings.
  const std::string wrapped =
      "return (async () => {\n" + body + "\n})().then((v) => JSON.stringify(v === undefined ? null : v));";
  auto* call = new JsCall;  // outlives a timed-out call, whose callback may still come
  webkit_web_view_call_async_javascript_function(view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_js_finished, call);
  // A timeout returns a default outcome and leaves `call` allocated for the late callback to write
  // to.
  if (!iterate_until([call] { return call->done; }, limit_seconds)) return {};
  ScriptOutcome outcome{call->failed ? ScriptOutcome::Status::kThrew : ScriptOutcome::Status::kFinished,
                        std::move(call->result)};
  delete call;
  return outcome;
}

}  // namespace mirovan::testing
