#include "app/gtk/bridge_script.hpp"

#include "shared/json_writer.hpp"

namespace mirovan::gtk {

namespace {

// The key is spliced in where "__KEY__" stands (as a JSON string literal).
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  if (window.top !== window || "__MIROVAN_INTERNALS__" in window) return;
  const key = __KEY__;
  const handler = window.webkit.messageHandlers.mirovan;
  const listeners = new Map();

  // options.form "page": the reply in the page's form, where the command has one (the shell's
  // page_form_reply); any other options are ignored.
  function invoke(cmd, args, options) {
    const message = { key: key, cmd: String(cmd), args: args === undefined || args === null ? {} : args };
    if (options && options.form === "page") message.form = "page";
    let posted;
    try {
      posted = handler.postMessage(JSON.parse(JSON.stringify(message)));
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return posted.then(function (text) {
      let reply;
      try {
        reply = JSON.parse(text);
      } catch (error) {
        throw "JSON error: " + String(error && error.message ? error.message : error);
      }
      if (reply && reply.ok === true) return reply.value;
      throw reply && typeof reply.error === "string" ? reply.error : "no reply from the shell";
    });
  }

  function listen(event, callback) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { callback: callback };
    set.add(entry);
    return function unlisten() {
      set.delete(entry);
      if (set.size === 0 && listeners.get(name) === set) listeners.delete(name);
    };
  }

  function emit(event, payload) {
    const set = listeners.get(String(event));
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry.callback(payload);
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    }
  }

  const internals = {};
  Object.defineProperty(internals, "invoke", { value: invoke, enumerable: true });
  Object.defineProperty(internals, "listen", { value: listen, enumerable: true });
  Object.defineProperty(internals, "isShell", { value: true, enumerable: true });
  Object.defineProperty(internals, "__emit", { value: emit });
  Object.freeze(internals);
  Object.defineProperty(window, "__MIROVAN_INTERNALS__", {
    value: internals, enumerable: false, writable: false, configurable: false,
  });

  // Native dialogs in place of the page's own.
  window.alert = function (message) {
    invoke("plugin:dialog|message", { message: String(message), kind: "info" }).catch(function () {});
  };
  window.confirm = function (message) {
    return invoke("plugin:dialog|message", { message: String(message), kind: "info", buttons: "OkCancel" });
  };
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
  std::string script(kScript);
  const std::size_t at = script.find("__KEY__");
  script.replace(at, 7, json_string(invoke_key));
  return script;
}

}  // namespace mirovan::gtk
