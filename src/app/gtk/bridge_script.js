// The page bridge: the one script the shell adds to the page, before the page's own. It gives the
// page window.__MIROVAN_INTERNALS__ (the ShellInternals of frontend/src/client/bridge.ts) to invoke
// commands and hear events. The shell writes this launch's key and the page's error-reporting DSN
// where the two placeholders stand, each as a JSON string.
// @ts-check
(function () {
  "use strict";
  if (window.top !== window || "__MIROVAN_INTERNALS__" in window) return;
  const key = __MIROVAN_INVOKE_KEY__;
  const errorReportDsn = __MIROVAN_ERROR_REPORT_DSN__;
  const handler = window.webkit.messageHandlers.mirovan;
  /** @type {Map<string, Set<{ callback: (payload: unknown) => void }>>} */
  const listeners = new Map();

  /** @param {unknown} error */
  function describe(error) {
    return String(error instanceof Error ? error.message : error);
  }

  // The message goes as its JSON text beside the key, so the shell reads it once and can answer
  // a text it cannot read. options.form "page": the reply in the page's form, where the command
  // has one (the core's ReplyForm::Page); any other options are ignored.
  /**
   * @param {string} cmd
   * @param {Record<string, unknown>} [args]
   * @param {import("../../../frontend/src/client/bridge").InvokeOptions} [options]
   * @returns {Promise<unknown>}
   */
  function invoke(cmd, args, options) {
    let posted;
    try {
      /** @type {{ cmd: string, args: unknown, form?: "page" }} */
      const request = { cmd: String(cmd), args: args === undefined || args === null ? {} : args };
      if (options && options.form === "page") request.form = "page";
      posted = handler.postMessage({ key: key, message: JSON.stringify(request) });
    } catch (error) {
      return Promise.reject(describe(error));
    }
    return posted.then(function (text) {
      let reply;
      try {
        reply = JSON.parse(text);
      } catch (error) {
        throw "JSON error: " + describe(error);
      }
      if (reply && reply.ok === true) return reply.value;
      throw reply && typeof reply.error === "string" ? reply.error : "no reply from the shell";
    });
  }

  /**
   * @param {string} event
   * @param {(payload: unknown) => void} callback
   * @returns {() => void}
   */
  function listen(event, callback) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { callback: callback };
    set.add(entry);
    const entries = set;
    return function unlisten() {
      entries.delete(entry);
      if (entries.size === 0 && listeners.get(name) === entries) listeners.delete(name);
    };
  }

  /**
   * @param {string} event
   * @param {unknown} payload
   */
  function emit(event, payload) {
    const set = listeners.get(String(event));
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry.callback(payload);
      } catch (error) {
        setTimeout(function () {
          throw error;
        });
      }
    }
  }

  // What the page's client expects of the shell; the type check holds the two to each other.
  /** @type {import("../../../frontend/src/client/bridge").ShellInternals} */
  const internals = { invoke: invoke, listen: listen, isShell: true, errorReportDsn: errorReportDsn };
  Object.defineProperty(internals, "__emit", { value: emit });
  Object.freeze(internals);
  Object.defineProperty(window, "__MIROVAN_INTERNALS__", {
    value: internals,
    enumerable: false,
    writable: false,
    configurable: false,
  });

  // Native dialogs in place of the page's own.
  window.alert = function (message) {
    invoke("plugin:dialog|message", { message: String(message), kind: "info" }).catch(function () {});
  };
  // The answer comes as a promise, not the boolean a page's confirm gives.
  window.confirm = function (message) {
    return /** @type {any} */ (invoke("plugin:dialog|message", { message: String(message), kind: "info", buttons: "OkCancel" }));
  };
})();
