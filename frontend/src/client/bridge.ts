// The only place that touches the shell's page bridge. Everything else goes through
// `invoke` and `listen`, so tests can install a bridge of their own on globalThis.

/**
 * How a reply travels. "page": the form the page's screens read, where the command has one (a
 * project detail with only the findings the issues panel can list, and their count); replies
 * without one come as in full. A bridge that knows no forms answers in full.
 */
export interface InvokeOptions {
  form?: "page";
}

export interface ShellInternals {
  invoke(cmd: string, args?: Record<string, unknown>, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  isShell?: boolean;
  /** The DSN the page's error reports go to; empty or absent when it sends none. */
  errorReportDsn?: string;
}

const INTERNALS_KEY = "__MIROVAN_INTERNALS__";

function internals(): ShellInternals | undefined {
  const holder = globalThis as unknown as Record<string, ShellInternals | undefined>;
  return holder[INTERNALS_KEY];
}

/** True when the page runs inside the desktop shell (or a test bridge standing in for it). */
export function isShell(): boolean {
  return INTERNALS_KEY in globalThis;
}

/** The DSN the shell gives the page's error reports, or "" for none. */
export function errorReportDsn(): string {
  const dsn = internals()?.errorReportDsn;
  return typeof dsn === "string" ? dsn : "";
}

/** Invokes a command; rejects with the shell's error text when there is no shell. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>, options?: InvokeOptions): Promise<T> {
  const bridge = internals();
  if (!bridge) return Promise.reject(`Command ${cmd} not available outside the desktop shell`);
  try {
    return bridge.invoke(cmd, args ?? {}, options) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to a shell event; the returned function unsubscribes. Outside the shell: no-op. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const bridge = internals();
  if (!bridge) return () => {};
  return bridge.listen(event, handler as (payload: unknown) => void);
}
