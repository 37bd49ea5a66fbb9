// What the page bridge script (bridge_script.js) finds in the page: the two values the shell
// writes into it, and WebKit's message handler that carries its messages to the shell.
declare const __MIROVAN_INVOKE_KEY__: string;
declare const __MIROVAN_ERROR_REPORT_DSN__: string;

interface Window {
  webkit: {
    messageHandlers: {
      mirovan: { postMessage(message: { key: string; message: string }): Promise<string> };
    };
  };
}
