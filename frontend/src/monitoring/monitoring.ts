// The page's own error reports, through the Sentry service's maintained browser client. Nothing
// leaves the page unless the shell gives it a DSN (the build's own); every event and breadcrumb is
// scrubbed first, and the client sends no default personal data, so the service records no IP
// address.
import {
  addBreadcrumb,
  BrowserClient,
  captureException,
  dedupeIntegration,
  defaultStackParser,
  getCurrentScope,
  getIsolationScope,
  globalHandlersIntegration,
  linkedErrorsIntegration,
  makeFetchTransport,
  setCurrentClient,
  withScope,
  type Breadcrumb,
  type ErrorEvent,
  type EventHint,
} from "@sentry/browser";
import { errorReportDsn } from "../client/bridge";
import { scrubValue } from "./scrub";

export const RELEASE = "mirovan-app@v2.0.1";
export const ENVIRONMENT = "production";
const MAX_BREADCRUMBS = 20;
const DROPPED_BREADCRUMB_CATEGORIES = new Set(["console", "fetch", "xhr"]);
const EXPECTED_ERRORS = new Set(["invalid passphrase", "workspace is locked"]);

let client: BrowserClient | null = null;
let clicksWatched = false;

export function isExpectedError(message: string): boolean {
  return EXPECTED_ERRORS.has(message.toLowerCase());
}

export function toError(value: unknown): Error {
  if (value instanceof Error) return value;
  if (typeof value === "string") return new Error(value);
  try {
    return new Error(typeof value === "object" ? JSON.stringify(value) : String(value));
  } catch {
    return new Error(String(value));
  }
}

/** Console, fetch and xhr breadcrumbs never leave the page; every other one is scrubbed. */
function keptBreadcrumb(crumb: Breadcrumb): Breadcrumb | null {
  if (crumb.category && DROPPED_BREADCRUMB_CATEGORIES.has(crumb.category)) return null;
  return scrubValue(crumb);
}

/**
 * The whole event is scrubbed. Only an expected error is dropped: the reporters below never
 * capture one, and this stops one that nobody caught (an unhandled rejection "invalid passphrase").
 */
function beforeSend(event: ErrorEvent, hint: EventHint): ErrorEvent | null {
  const original = hint.originalException;
  if (original !== undefined && original !== null && isExpectedError(toError(original).message)) return null;
  return scrubValue(event);
}

/**
 * Set up once before the first render. A blank DSN means no reports: no client, nothing sent.
 * Tests give the DSN of their own receiver.
 */
export function initMonitoring(dsn: string = errorReportDsn()): void {
  if (client || dsn.trim() === "") return;
  client = new BrowserClient({
    dsn: dsn.trim(),
    release: RELEASE,
    environment: ENVIRONMENT,
    sendDefaultPii: false,
    maxBreadcrumbs: MAX_BREADCRUMBS,
    transport: makeFetchTransport,
    stackParser: defaultStackParser,
    // Uncaught errors and unhandled rejections, error causes, and no repeats of one error. The
    // client's breadcrumbs integration is left out: its click breadcrumbs would name elements by
    // their titles and labels (key names, paths), and the page has no navigation; the page
    // records the tag name of each click itself.
    integrations: [
      globalHandlersIntegration(),
      linkedErrorsIntegration(),
      dedupeIntegration(),
    ],
    beforeBreadcrumb: keptBreadcrumb,
    beforeSend,
  });
  setCurrentClient(client);
  getCurrentScope().setTag("platform", "frontend");
  client.init();
  watchClicks();
}

/** True when reports are sent: a DSN in the service's form was given. */
export function monitoringEnabled(): boolean {
  return client?.getDsn() !== undefined;
}

function watchClicks(): void {
  if (clicksWatched || typeof window === "undefined") return;
  clicksWatched = true;
  window.addEventListener("click", (event) => {
    const target = event.target as HTMLElement | null;
    if (target && target.tagName) addBreadcrumb({ category: "ui.click", message: target.tagName.toLowerCase() });
  }, true);
}

/** Reports a failure with the tag `operation`; expected errors are never reported. */
export function reportError(value: unknown, operation: string): void {
  const error = toError(value);
  if (isExpectedError(error.message)) return;
  withScope((scope) => {
    scope.setTag("operation", operation);
    captureException(error);
  });
}

/** Reports a rendering failure caught by the error boundary. */
export function reportRenderError(value: unknown): void {
  const error = toError(value);
  if (isExpectedError(error.message)) return;
  captureException(error);
}

// The client's own time-outs leave their timers running after a flush; this one is cleared.
async function withinLimit(work: PromiseLike<boolean>, timeoutMs: number): Promise<boolean> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<boolean>((done) => {
    timer = setTimeout(() => done(false), timeoutMs);
  });
  try {
    return await Promise.race([work, limit]);
  } finally {
    clearTimeout(timer);
  }
}

/** Resolves once every report handed to the client has been sent, or false after `timeoutMs`. */
export function flushReports(timeoutMs: number): Promise<boolean> {
  return client ? withinLimit(client.flush(), timeoutMs) : Promise.resolve(true);
}

/** Closes the client after sending what it holds; tests start each receiver with a fresh one. */
export async function closeMonitoring(timeoutMs: number): Promise<void> {
  const closing = client;
  client = null;
  if (closing) await withinLimit(closing.close(), timeoutMs);
  getCurrentScope().setClient(undefined);
  getCurrentScope().clear();
  getIsolationScope().clear();
}
