import { afterEach, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { getState, resetState } from "../../src/state/store";
import { lastDrop, resetActionsForTest, start } from "../../src/state/actions";
import { resetAnalyticsForTest } from "../../src/monitoring/analytics";
import { deferred, installFakeShell, type FakeShell } from "../support/fakeShell";

let shell: FakeShell | null = null;
let stop: (() => void) | null = null;

beforeEach(() => {
  resetState();
  resetActionsForTest();
  resetAnalyticsForTest();
});
afterEach(() => {
  stop?.();
  stop = null;
  shell?.remove();
  shell = null;
  resetState();
});

test("drops are taken only once the workspace status is known", async () => {
  const status = deferred<unknown>();
  shell = installFakeShell({
    workspace_status: () => status.promise,
    list_projects: () => [],
    analytics_enabled: () => false,
    prepare_import_target: (args) => ({
      target: (args.request as { path: string; kind: string }),
      root_path: "/p",
      focus_relative_path: null,
    }),
  });
  const started = start();
  shell.emit("mirovan://drag-drop", { paths: ["/early"], position: { x: 0, y: 0 } });
  await lastDrop;
  assert.equal(shell.calls.some((call) => call.cmd === "prepare_import_target"), false);

  status.resolve({ initialized: true, unlocked: true, trusted_device: false });
  stop = await started;
  assert.deepEqual(shell.calls.map((call) => call.cmd).slice(0, 2), ["workspace_status", "list_projects"]);
  shell.emit("mirovan://drag-enter", { paths: ["/late"], position: { x: 0, y: 0 } });
  assert.equal(getState().dragActive, true);
  shell.emit("mirovan://drag-drop", { paths: ["/late"], position: { x: 0, y: 0 } });
  await lastDrop;
  const prepared = shell.calls.filter((call) => call.cmd === "prepare_import_target").map((call) => call.args);
  assert.deepEqual(prepared, [{ request: { path: "/late", kind: "auto" } }]);
});
