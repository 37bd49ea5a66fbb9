// The page's own error reports, in the event shape of the Sentry service. Nothing leaves the page
// unless a DSN was given at build time; every event and breadcrumb is scrubbed first.
import { scrubValue } from "./scrub";

declare const __MIROVAN_SENTRY_DSN__: string | undefined;

export const RELEASE = "mirovan-app@v2.0.1";
export const ENVIRONMENT = "production";
const MAX_BREADCRUMBS = 20;
const DROPPED_BREADCRUMB_CATEGORIES = new Set(["console", "fetch", "xhr"]);
const EXPECTED_ERRORS = new Set(["invalid passphrase", "workspace is locked"]);

export interface Breadcrumb {
  category?: string;
  message?: string;
  level?: string;
  timestamp?: number;
  data?: Record<string, unknown>;
}

export interface ReportEvent {
  event_id: string;
  timestamp: number;
  platform: "javascript";
  level: "error";
  environment: string;
  release: string;
  tags: Record<string, string>;
  exception: { values: Array<{ type: string; value: string; stacktrace?: { frames: Array<{ raw: string }> }; mechanism: { type: string; handled: boolean } }> };
  breadcrumbs: Breadcrumb[];
}

export type Transport = (event: ReportEvent) => void;

interface ParsedDsn {
  endpoint: string;
  publicKey: string;
}

const breadcrumbs: Breadcrumb[] = [];
let transport: Transport | null = null;
let installed = false;

/** Reads a DSN of the form https://<key>@<host>/<project>; anything else gives none. */
export function parseDsn(dsn: string | undefined): ParsedDsn | null {
  if (!dsn || dsn.trim() === "") return null;
  const match = /^(https?):\/\/([^@/\s]+)@([^/\s]+)\/(\d+)$/.exec(dsn.trim());
  if (!match) return null;
  const [, scheme, publicKey, host, project] = match;
  return { endpoint: `${scheme}://${host}/api/${project}/envelope/`, publicKey };
}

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

function randomId(): string {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** Builds the scrubbed event for one error; exported so its shape can be checked. */
export function buildEvent(error: Error, tags: Record<string, string>, handled: boolean): ReportEvent {
  const frames = (error.stack ?? "")
    .split("\n")
    .slice(1)
    .map((line) => line.trim())
    .filter((line) => line !== "")
    .map((raw) => ({ raw }));
  const event: ReportEvent = {
    event_id: randomId(),
    timestamp: Date.now() / 1000,
    platform: "javascript",
    level: "error",
    environment: ENVIRONMENT,
    release: RELEASE,
    tags: { platform: "frontend", ...tags },
    exception: {
      values: [{
        type: error.name || "Error",
        value: error.message,
        ...(frames.length > 0 ? { stacktrace: { frames } } : {}),
        mechanism: { type: handled ? "generic" : "onerror", handled },
      }],
    },
    breadcrumbs: breadcrumbs.slice(),
  };
  return scrubValue(event);
}

/** Keeps a breadcrumb for later events: console, fetch and xhr ones are dropped, others scrubbed. */
export function addBreadcrumb(crumb: Breadcrumb): void {
  if (crumb.category && DROPPED_BREADCRUMB_CATEGORIES.has(crumb.category)) return;
  breadcrumbs.push(scrubValue({ timestamp: Date.now() / 1000, ...crumb }));
  while (breadcrumbs.length > MAX_BREADCRUMBS) breadcrumbs.shift();
}

export function breadcrumbsForTest(): Breadcrumb[] {
  return breadcrumbs.slice();
}

function capture(error: Error, tags: Record<string, string>, handled: boolean): void {
  if (!transport) return;
  try {
    transport(buildEvent(error, tags, handled));
  } catch {
    // Reporting must never disturb the page.
  }
}

/** Reports a failure with the tag `operation`; expected errors are never reported. */
export function reportError(value: unknown, operation: string): void {
  const error = toError(value);
  if (isExpectedError(error.message)) return;
  capture(error, { operation }, true);
}

/** Reports a rendering failure caught by the error boundary. */
export function reportRenderError(value: unknown): void {
  const error = toError(value);
  if (isExpectedError(error.message)) return;
  capture(error, {}, true);
}

function envelopeTransport(dsn: ParsedDsn): Transport {
  return (event) => {
    const header = JSON.stringify({ event_id: event.event_id, sent_at: new Date().toISOString() });
    const item = JSON.stringify({ type: "event" });
    const body = `${header}\n${item}\n${JSON.stringify(event)}\n`;
    const auth = `Sentry sentry_version=7, sentry_client=mirovan-page/2.0.1, sentry_key=${dsn.publicKey}`;
    void fetch(dsn.endpoint, {
      method: "POST",
      body,
      headers: { "Content-Type": "application/x-sentry-envelope", "X-Sentry-Auth": auth },
      keepalive: true,
    }).catch(() => {});
  };
}

/** Replaces where events go; tests use it to look at what would be sent. */
export function setTransport(next: Transport | null): void {
  transport = next;
}

/** Set up once before the first render: global handlers and, with a DSN, the transport. */
export function initMonitoring(): void {
  if (installed) return;
  installed = true;
  (globalThis as Record<string, unknown>).SENTRY_RELEASE = { id: RELEASE };
  const dsn = parseDsn(typeof __MIROVAN_SENTRY_DSN__ === "string" ? __MIROVAN_SENTRY_DSN__ : undefined);
  if (dsn && !transport) transport = envelopeTransport(dsn);
  if (typeof window === "undefined") return;
  const uncaught = (value: unknown) => {
    const error = toError(value);
    if (!isExpectedError(error.message)) capture(error, {}, false);
  };
  window.addEventListener("error", (event) => uncaught(event.error ?? event.message));
  window.addEventListener("unhandledrejection", (event) => uncaught(event.reason));
  window.addEventListener("click", (event) => {
    const target = event.target as HTMLElement | null;
    if (target && target.tagName) addBreadcrumb({ category: "ui.click", message: target.tagName.toLowerCase() });
  }, true);
}
