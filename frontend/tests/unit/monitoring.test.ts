import { afterEach, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { addBreadcrumb, captureException } from "@sentry/browser";
import {
  forgetRootPaths, rememberRootPaths, SCRUBBED_TEXT_LIMIT, scrubText, scrubValue,
} from "../../src/monitoring/scrub";
import {
  closeMonitoring, flushReports, initMonitoring, monitoringEnabled, reportError,
} from "../../src/monitoring/monitoring";
import { commands } from "../../src/client/commands";
import { setState } from "../../src/state/store";
import { installFakeShell, type FakeShell } from "../support/fakeShell";
import { PUBLIC_KEY, startReportReceiver, type ReportReceiver } from "../support/reportReceiver";
import scrubCases from "../../../tests/fixtures/scrub_cases.json";

const LIMIT_MS = 30000;

// The core's scrubber reads the same table, so both sides mask the same texts. The page masks a
// case's "roots" (project root folders it holds) where the core masks the user's "home".
interface ScrubCase { input: string; expected: string; roots?: string[]; only?: string }
for (const { input, expected, roots, only } of scrubCases as ScrubCase[]) {
  if (only !== undefined && only !== "page") continue;
  test(`scrubbing ${JSON.stringify(input)}`, () => {
    forgetRootPaths();
    rememberRootPaths(roots ?? []);
    try {
      assert.equal(scrubText(input), expected);
    } finally {
      forgetRootPaths();
    }
  });
}

test("the root folders of the projects the page holds are masked in its reports", () => {
  forgetRootPaths();
  const project = { id: "p", name: "shop", root_path: "/srv/work/shop", env_file_count: 0, key_count: 0,
    health_issue_count: 0, last_scanned_at: null };
  setState({ projects: [project] });
  setState({ projects: [] });
  // A root stays masked after its project has left the list.
  assert.equal(scrubText("read /srv/work/shop/.env: denied"), "read [REDACTED_PATH] denied");
  forgetRootPaths();
});

test("scrubbing walks lists and records and leaves other values alone", () => {
  const scrubbed = scrubValue({ a: ["MY_TOKEN=1", 2, null], b: { c: "file:///x" }, d: true });
  assert.deepEqual(scrubbed, { a: ["MY_TOKEN=[REDACTED]", 2, null], b: { c: "[REDACTED_PATH]" }, d: true });
});

test("a long text keeps its scrubbed head up to a white space and masks the rest", () => {
  let text = "open /home/alice/.env failed: API_KEY=abc123 ";
  while (text.length < 15000) text += "word ";
  const kept = text;
  text += `https://user:${"p".repeat(4000)}@h.example/1 and more`;
  const out = scrubText(text);
  assert.ok(out.startsWith("open [REDACTED_PATH] failed: API_KEY=[REDACTED] word "));
  assert.equal(out, `${scrubText(kept)}[REDACTED]`);
  assert.ok(!out.includes("user") && !out.includes("ppp"));
});

let receiver: ReportReceiver;
let shell: FakeShell | null = null;
beforeEach(async () => {
  receiver = await startReportReceiver();
  initMonitoring(receiver.dsn);
});
afterEach(async () => {
  await closeMonitoring(LIMIT_MS);
  await receiver.close();
  shell?.remove();
  shell = null;
});

async function sentEvents() {
  assert.equal(await flushReports(LIMIT_MS), true);
  return receiver.events();
}

test("a report reaches the service scrubbed, with no personal data and its WebKit frames oldest first", async () => {
  const error = new Error("write failed: API_KEY=abc123 in /home/alice/work/acme/.env");
  error.stack = [
    "inner@mirovan://localhost/assets/index.js:1:234",
    "outer@mirovan://localhost/assets/index.js:1:120",
    "@mirovan://localhost/assets/index.js:3:50",
  ].join("\n");
  reportError(error, "ipc.update_env_value");
  const [event] = await sentEvents();
  assert.equal(receiver.envelopes.length, 1);

  const envelope = receiver.envelopes[0];
  const url = new URL(envelope.url, "http://127.0.0.1");
  assert.equal(url.pathname, "/api/42/envelope/");
  assert.equal(url.searchParams.get("sentry_key"), PUBLIC_KEY);
  assert.ok(!envelope.body.includes("abc123") && !envelope.body.includes("alice"));

  assert.equal(event.release, "mirovan-app@v2.0.1");
  assert.equal(event.environment, "production");
  assert.equal(event.platform, "javascript");
  assert.deepEqual(event.tags, { platform: "frontend", operation: "ipc.update_env_value" });
  const exception = event.exception!.values![0];
  assert.equal(exception.value, "write failed: API_KEY=[REDACTED] in [REDACTED_PATH]");
  assert.deepEqual(exception.stacktrace!.frames!.map(({ function: fn, filename, lineno, colno }) => ({ fn, filename, lineno, colno })), [
    { fn: "?", filename: "mirovan://localhost/assets/index.js", lineno: 3, colno: 50 },
    { fn: "outer", filename: "mirovan://localhost/assets/index.js", lineno: 1, colno: 120 },
    { fn: "inner", filename: "mirovan://localhost/assets/index.js", lineno: 1, colno: 234 },
  ]);

  // Default personal data off: no user, no request, and the service is told not to take the
  // sender's IP address.
  assert.equal(event.user, undefined);
  assert.equal(event.request, undefined);
  assert.equal((event.sdk as { settings?: { infer_ip?: string } }).settings?.infer_ip, "never");
  assert.ok(!/ip_address|"ip"|remote_addr/i.test(envelope.body), envelope.body);
});

test("a DSN that is blank or not in the service's form sends no reports", async () => {
  assert.equal(monitoringEnabled(), true);
  for (const dsn of ["", "  ", "not a dsn", "https://o1.ingest.example.io/42"]) {
    await closeMonitoring(LIMIT_MS);
    initMonitoring(dsn);
    assert.equal(monitoringEnabled(), false, dsn);
    reportError("not found: project", "test");
  }
  await closeMonitoring(LIMIT_MS);
  initMonitoring(receiver.dsn);
  assert.equal((await sentEvents()).length, 0);
});

test("expected errors are never reported, in any letter case", async () => {
  reportError(new Error("Invalid Passphrase"), "ipc.unlock_workspace");
  reportError("WORKSPACE IS LOCKED", "ipc.list_projects");
  captureException("workspace is locked");  // as an unhandled rejection reaches the client
  assert.equal((await sentEvents()).length, 0);
  reportError("not found: project", "ipc.get_project_detail");
  assert.equal((await sentEvents()).length, 1);
});

test("breadcrumbs: console, fetch and xhr are dropped, others kept scrubbed, at most 20", async () => {
  addBreadcrumb({ category: "console", message: "API_KEY=1" });
  addBreadcrumb({ category: "fetch", message: "x" });
  addBreadcrumb({ category: "xhr", message: "x" });
  addBreadcrumb({ category: "navigation", message: "to file:///home/dev/x" });
  reportError("first", "test");
  const [first] = await sentEvents();
  assert.deepEqual(first.breadcrumbs!.map(({ category, message }) => ({ category, message })), [
    { category: "navigation", message: "to [REDACTED_PATH]" },
  ]);

  for (let i = 0; i < 30; i += 1) addBreadcrumb({ category: "ui.click", message: `c${i}` });
  reportError("second", "test");
  const second = (await sentEvents())[1];
  assert.equal(second.breadcrumbs!.length, 20);
  assert.equal(second.breadcrumbs!.at(-1)!.message, "c29");
});

test("the service's rate limit holds back further reports", async () => {
  await closeMonitoring(LIMIT_MS);
  await receiver.close();
  receiver = await startReportReceiver({ status: 429, headers: { "Retry-After": "60" } });
  initMonitoring(receiver.dsn);
  reportError("first failure", "test");
  assert.equal((await sentEvents()).length, 1);
  reportError("second failure", "test");
  assert.equal((await sentEvents()).length, 1);
});

test("a failed command becomes Error(text), is reported with its command name and passed on", async () => {
  shell = installFakeShell({ get_project_detail: () => Promise.reject("not found: project") });
  await assert.rejects(commands.getProjectDetail("p1"), (error: Error) => error.message === "not found: project");
  const events = await sentEvents();
  assert.equal(events.length, 1);
  assert.equal(events[0].tags!.operation, "ipc.get_project_detail");
  assert.deepEqual(shell.calls[0], { cmd: "get_project_detail", args: { projectId: "p1" } });
});

test("a failure that is not a text keeps its text form", async () => {
  shell = installFakeShell({ list_projects: () => Promise.reject({ code: 3 }) });
  await assert.rejects(commands.listProjects(), (error: Error) => error.message === '{"code":3}');
});

test("hostile messages of a megabyte are reported promptly with nothing secret in them", async () => {
  // Without a white space the whole repeated run is masked; with one, its head stays as it is.
  const pieces = ["https://", "https://k@", "a=", "A", "/home/", "~/", "KEY=", "https://x ", "a= ", "/home/ ", "x:// ", "ab+.- "];
  for (const piece of pieces) {
    const message = `API_KEY=secret1 ${piece.repeat(Math.ceil(1_000_000 / piece.length))} PASSWORD=secret2`;
    reportError(new Error(message), "test");
  }
  const events = await sentEvents();
  assert.equal(events.length, pieces.length);
  for (const [i, piece] of pieces.entries()) {
    const value = events[i].exception!.values![0].value!;
    assert.ok(!value.includes("secret"), piece);
    if (!piece.endsWith(" ")) {
      assert.equal(value, "API_KEY=[REDACTED] [REDACTED]", piece);
    } else {
      assert.ok(value.length <= SCRUBBED_TEXT_LIMIT + 16, piece);
      assert.ok(value.startsWith(`API_KEY=[REDACTED] ${piece}`) && value.endsWith(`${piece}[REDACTED]`), piece);
    }
  }
});
