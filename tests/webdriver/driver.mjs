// Drives the real application through WebKitWebDriver: a private X server, the driver on a free
// loopback port, and one session whose browser is `mirovan --automation` with a fresh data folder.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

const LIMIT_MS = 30_000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(probe, what, limitMs = LIMIT_MS) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await probe().catch(() => null);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Xvfb picks a free display itself and writes its number to the descriptor it is given.
function startXvfb() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  return new Promise((resolve, reject) => {
    let text = "";
    xvfb.on("error", reject);
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve({ process: xvfb, display: `:${text.trim()}` });
    });
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

export const Keys = {
  Tab: "\uE004",
  Enter: "\uE007",
  Escape: "\uE00C",
  Space: " ",
  Shift: "\uE008",
  Control: "\uE009",
  ArrowUp: "\uE013",
  ArrowDown: "\uE015",
  ArrowLeft: "\uE012",
  ArrowRight: "\uE014",
  Home: "\uE011",
  End: "\uE010",
};

export class Session {
  constructor(base, id, display) {
    this.base = base;
    this.id = id;
    this.display = display;
  }

  async command(method, path, body) {
    const response = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(120_000),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(reply.value)}`);
    return reply.value;
  }

  /** Runs `body` as an async function in the page (it may await and must return JSON data). */
  async run(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      (async (...args) => { ${body}\n })(...args).then(
        (value) => done({ ok: true, value: value === undefined ? null : value }),
        (error) => done({ ok: false, error: String((error && error.stack) || error) }));`;
    const outcome = await this.command("POST", "/execute/async", { script, args });
    if (!outcome || !outcome.ok) throw new Error(`page script failed: ${outcome?.error}\n${body}`);
    return outcome.value;
  }

  /** Presses keys as the keyboard does; each entry is a key or [modifier, key]. */
  async press(...keys) {
    const actions = [];
    for (const key of keys) {
      const [modifier, main] = Array.isArray(key) ? key : [null, key];
      if (modifier) actions.push({ type: "keyDown", value: modifier });
      actions.push({ type: "keyDown", value: main }, { type: "keyUp", value: main });
      if (modifier) actions.push({ type: "keyUp", value: modifier });
    }
    await this.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
    await this.command("DELETE", "/actions");
  }

  /** Types text into whatever has the focus, one key at a time. */
  async type(text) {
    const actions = [];
    for (const ch of text) actions.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
    await this.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  }

  /** The whole private screen as a PNG, taken from the X server (the driver's own can stall). */
  screenshot(file) {
    mkdirSync(dirname(file), { recursive: true });
    spawnSync("import", ["-display", this.display, "-window", "root", file], { stdio: "ignore", timeout: 30_000 });
  }

  async setWindowSize(width, height) {
    await this.command("POST", "/window/rect", { width, height });
  }
}

/**
 * Starts Xvfb, the driver and the application; `close()` ends all three. `env` adds to or, with
 * `undefined`, removes from the environment the driver and the application get.
 */
export async function startApp({ binary, args = [], env: extraEnv = {} }) {
  const dataHome = mkdtempSync(join(tmpdir(), "mirovan-webdriver-"));
  const xvfb = await startXvfb();
  const port = await freePort();
  const env = {
    ...process.env,
    DISPLAY: xvfb.display,
    XDG_DATA_HOME: join(dataHome, "data"),
    XDG_CACHE_HOME: join(dataHome, "cache"),
    XDG_CONFIG_HOME: join(dataHome, "config"),
    // No accessibility bus and no GPU under the private server.
    NO_AT_BRIDGE: "1",
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
    LIBGL_ALWAYS_SOFTWARE: "1",
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? "disabled:",
    ...extraEnv,
  };
  for (const name of Object.keys(env)) if (env[name] === undefined) delete env[name];
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "inherit"] });
  const base = `http://127.0.0.1:${port}`;
  const close = async (session) => {
    if (session) await fetch(`${base}/session/${session.id}`, { method: "DELETE" }).catch(() => {});
    await stop(driver);
    await stop(xvfb.process);
    rmSync(dataHome, { recursive: true, force: true });
  };
  try {
    await until(async () => (await (await fetch(`${base}/status`)).json()).value?.ready, "the WebDriver server");
    const response = await fetch(`${base}/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } } },
      }),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(`no session: ${JSON.stringify(reply.value)}`);
    const session = new Session(base, reply.value.sessionId, xvfb.display);
    await session.command("POST", "/timeouts", { script: 60_000 });
    await until(() => session.run("return document.querySelector('#root')?.childElementCount > 0"), "the page");
    return { session, dataHome, close: () => close(session) };
  } catch (error) {
    await close(null);
    throw error;
  }
}

/** The page-side source of axe-core, read from the front end's test packages. */
export function axeSource(frontendDir) {
  return readFileSync(join(frontendDir, "node_modules", "axe-core", "axe.min.js"), "utf8");
}
