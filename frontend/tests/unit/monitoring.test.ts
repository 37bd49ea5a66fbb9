import { afterEach, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { scrubText, scrubValue } from "../../src/monitoring/scrub";
import {
  addBreadcrumb, breadcrumbsForTest, buildEvent, parseDsn, reportError, setTransport, type ReportEvent,
} from "../../src/monitoring/monitoring";
import { commands } from "../../src/client/commands";
import { installFakeShell, type FakeShell } from "../support/fakeShell";

const SCRUB_CASES: Array<[string, string]> = [
  ["failed with API_KEY=abc123 here", "failed with API_KEY=[REDACTED] here"],
  ["db_password = hunter2; next", "db_password=[REDACTED]; next"],
  ["Stripe_Secret=sk_live_1,other", "Stripe_Secret=[REDACTED],other"],
  ["SENTRY_DSN=https://k@o.example/1", "SENTRY_DSN=[REDACTED]"],
  ["MY_PASS=x MY_TOKEN=y", "MY_PASS=[REDACTED] MY_TOKEN=[REDACTED]"],
  ["KEYBOARD=qwerty", "KEYBOARD=qwerty"],
  ["see https://abc123@o1.ingest.example.io/42 now", "see [REDACTED_DSN] now"],
  ["plain https://example.com/page stays", "plain https://example.com/page stays"],
  ["open C:\\Users\\dev\\app\\.env failed", "open [REDACTED_PATH] failed"],
  ["at (file:///home/dev/app/main.js:1:2) end", "at ([REDACTED_PATH]) end"],
  ["file:///a/b c", "[REDACTED_PATH] c"],
];

for (const [input, expected] of SCRUB_CASES) {
  test(`scrubbing ${JSON.stringify(input)}`, () => {
    assert.equal(scrubText(input), expected);
  });
}

test("scrubbing walks lists and records and leaves other values alone", () => {
  const scrubbed = scrubValue({ a: ["MY_TOKEN=1", 2, null], b: { c: "file:///x" }, d: true });
  assert.deepEqual(scrubbed, { a: ["MY_TOKEN=[REDACTED]", 2, null], b: { c: "[REDACTED_PATH]" }, d: true });
});

test("a DSN is read only in its full form", () => {
  assert.deepEqual(parseDsn("https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/1234567890123456"), {
    endpoint: "https://o1.ingest.example.io/api/1234567890123456/envelope/",
    publicKey: "0123456789abcdef0123456789abcdef",
  });
  assert.equal(parseDsn(""), null);
  assert.equal(parseDsn("not a dsn"), null);
  assert.equal(parseDsn(undefined), null);
});

let sent: ReportEvent[] = [];
let shell: FakeShell | null = null;
beforeEach(() => {
  sent = [];
  setTransport((event) => void sent.push(event));
});
afterEach(() => {
  setTransport(null);
  shell?.remove();
  shell = null;
});

test("events carry the release, the environment, the frontend tag and are scrubbed", () => {
  const event = buildEvent(new Error("write failed: API_KEY=abc"), { operation: "ipc.update_env_value" }, true);
  assert.equal(event.release, "mirovan-app@v2.0.1");
  assert.equal(event.environment, "production");
  assert.deepEqual(event.tags, { platform: "frontend", operation: "ipc.update_env_value" });
  assert.equal(event.exception.values[0].value, "write failed: API_KEY=[REDACTED]");
});

test("expected errors are never reported, in any letter case", () => {
  reportError(new Error("Invalid Passphrase"), "ipc.unlock_workspace");
  reportError("WORKSPACE IS LOCKED", "ipc.list_projects");
  assert.equal(sent.length, 0);
  reportError("not found: project", "ipc.get_project_detail");
  assert.equal(sent.length, 1);
});

test("breadcrumbs: console, fetch and xhr are dropped, others kept scrubbed, at most 20", () => {
  const before = breadcrumbsForTest().length;
  addBreadcrumb({ category: "console", message: "API_KEY=1" });
  addBreadcrumb({ category: "fetch", message: "x" });
  addBreadcrumb({ category: "xhr", message: "x" });
  assert.equal(breadcrumbsForTest().length, before);
  addBreadcrumb({ category: "navigation", message: "to file:///home/dev/x" });
  const last = breadcrumbsForTest().at(-1)!;
  assert.equal(last.category, "navigation");
  assert.equal(last.message, "to [REDACTED_PATH]");
  for (let i = 0; i < 30; i += 1) addBreadcrumb({ category: "ui.click", message: `c${i}` });
  assert.equal(breadcrumbsForTest().length, 20);
  assert.equal(breadcrumbsForTest().at(-1)!.message, "c29");
});

test("a failed command becomes Error(text), is reported with its command name and passed on", async () => {
  shell = installFakeShell({ get_project_detail: () => Promise.reject("not found: project") });
  await assert.rejects(commands.getProjectDetail("p1"), (error: Error) => error.message === "not found: project");
  assert.equal(sent.length, 1);
  assert.equal(sent[0].tags.operation, "ipc.get_project_detail");
  assert.deepEqual(shell.calls[0], { cmd: "get_project_detail", args: { projectId: "p1" } });
});

test("a failure that is not a text keeps its text form", async () => {
  shell = installFakeShell({ list_projects: () => Promise.reject({ code: 3 }) });
  await assert.rejects(commands.listProjects(), (error: Error) => error.message === '{"code":3}');
});
