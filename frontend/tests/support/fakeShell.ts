// A stand-in for the desktop shell's plugins (updater, app version, analytics), which the headless
// core driver does not carry. Handlers answer by command name; events are delivered by `emit`.
type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeShell {
  handlers: Map<string, Handler>;
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  emit(event: string, payload: unknown): void;
  remove(): void;
}

export function installFakeShell(handlers: Record<string, Handler> = {}): FakeShell {
  const table = new Map(Object.entries(handlers));
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: FakeShell["calls"] = [];
  const internals = {
    isShell: true,
    invoke(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args });
      const handler = table.get(cmd);
      if (!handler) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event: string, handler: (payload: unknown) => void) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => void listeners.get(event)?.delete(handler);
    },
  };
  Object.defineProperty(globalThis, "__MIROVAN_INTERNALS__", { value: internals, configurable: true, enumerable: false });
  return {
    handlers: table,
    calls,
    emit(event, payload) {
      for (const handler of Array.from(listeners.get(event) ?? [])) handler(payload);
    },
    remove() {
      delete (globalThis as Record<string, unknown>).__MIROVAN_INTERNALS__;
    },
  };
}

/** A promise with its resolve and reject at hand, to hold a plugin's answer back. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
