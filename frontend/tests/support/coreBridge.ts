// Runs the real core through its headless driver and installs it as the page bridge, so the
// state's actions talk to the same dispatcher the desktop shell uses.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

type Handler = (payload: unknown) => void;
type PluginHandler = (args: Record<string, unknown>) => unknown;

export interface CoreBridge {
  /** Commands sent, in order (name and args), for checks that a call was or was not made. */
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  /** Stand-ins for shell plugins the driver does not have, such as the file picker. */
  plugins: Map<string, PluginHandler>;
  home: string;
  /** Resolves when the driver has answered everything sent so far. */
  idle(): Promise<void>;
  close(): Promise<void>;
}

function driverPath(): string {
  // npm runs the tests inside frontend/; a relative path means the folder npm was started from.
  if (process.env.MIROVAN_IPC) return resolve(process.env.INIT_CWD ?? process.cwd(), process.env.MIROVAN_IPC);
  const here = dirname(fileURLToPath(import.meta.url));
  // tests/.out/<dir>/x.mjs → repository root/build/mirovan-ipc
  return resolve(here, "..", "..", "..", "..", "build", "mirovan-ipc");
}

export function startCore(): CoreBridge {
  const home = mkdtempSync(join(tmpdir(), "mirovan-page-"));
  const child: ChildProcessWithoutNullStreams = spawn(driverPath(), [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), SENTRY_DSN: "" },
    stdio: ["pipe", "pipe", "pipe"],
  });
  const pending: Array<{ resolve: (value: unknown) => void; reject: (text: string) => void }> = [];
  const handlers = new Map<string, Set<Handler>>();
  const calls: CoreBridge["calls"] = [];
  const plugins = new Map<string, PluginHandler>();
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr += String(chunk);
  });
  const exited = new Promise<void>((done) => child.on("exit", () => done()));
  child.on("exit", () => {
    while (pending.length > 0) pending.shift()!.reject(`core driver exited: ${stderr}`);
  });

  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line) as { ok?: boolean; value?: unknown; error?: string; event?: string; payload?: unknown };
    if (typeof message.event === "string") {
      for (const handler of Array.from(handlers.get(message.event) ?? [])) handler(message.payload);
      return;
    }
    const waiter = pending.shift();
    if (!waiter) return;
    if (message.ok) waiter.resolve(message.value ?? null);
    else waiter.reject(message.error ?? "");
  });

  const internals = {
    isShell: true,
    invoke(cmd: string, args: Record<string, unknown> = {}, options: { form?: string } = {}): Promise<unknown> {
      calls.push({ cmd, args });
      if (cmd.startsWith("plugin:")) {
        const plugin = plugins.get(cmd);
        if (!plugin) return Promise.reject(`plugin ${cmd.slice(7).split("|")[0]} not found`);
        try {
          return Promise.resolve(plugin(args));
        } catch (error) {
          return Promise.reject(String(error));
        }
      }
      return new Promise((resolveReply, rejectReply) => {
        pending.push({ resolve: resolveReply, reject: rejectReply });
        const form = options.form === undefined ? {} : { form: options.form };
        child.stdin.write(`${JSON.stringify({ cmd, args, ...form })}\n`);
      });
    },
    listen(event: string, handler: Handler): () => void {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => {
        handlers.get(event)?.delete(handler);
      };
    },
    __emit(event: string, payload: unknown): void {
      for (const handler of Array.from(handlers.get(event) ?? [])) handler(payload);
    },
  };
  Object.defineProperty(globalThis, "__MIROVAN_INTERNALS__", { value: internals, configurable: true, enumerable: false });

  return {
    calls,
    plugins,
    home,
    idle: () => internals.invoke("workspace_status").then(() => undefined, () => undefined),
    async close() {
      delete (globalThis as Record<string, unknown>).__MIROVAN_INTERNALS__;
      child.stdin.end();
      await exited;
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/** Delivers a shell event as the desktop shell would (drag and drop and the like). */
export function emitShellEvent(event: string, payload: unknown): void {
  const internals = (globalThis as unknown as Record<string, { __emit?: (e: string, p: unknown) => void }>).__MIROVAN_INTERNALS__;
  internals?.__emit?.(event, payload);
}
