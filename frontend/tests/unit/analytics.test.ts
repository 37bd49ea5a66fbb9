import { afterEach, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { resetAnalyticsForTest, trackEvent, usageProps } from "../../src/monitoring/analytics";
import { installFakeShell, type FakeShell } from "../support/fakeShell";

let shell: FakeShell | undefined;
beforeEach(() => resetAnalyticsForTest());
afterEach(() => shell?.remove());

test("events carry only the properties of their name", () => {
  assert.deepEqual(usageProps({ name: "onboarding_started" }), { schema_version: "v1" });
  assert.deepEqual(usageProps({ name: "project_imported", import_source: "drag_drop", was_existing: "no" }), {
    schema_version: "v1", import_source: "drag_drop", was_existing: "no",
  });
  assert.deepEqual(usageProps({ name: "env_files_compared", file_count: 3 }), { schema_version: "v1", file_count: 3 });
  assert.deepEqual(usageProps({ name: "env_files_compared", file_count: 1 }), { schema_version: "v1", file_count: 2 });
});

test("with analytics on, the gate is asked once and every event goes to the plugin", async () => {
  shell = installFakeShell({ analytics_enabled: () => true, "plugin:aptabase|track_event": () => null });
  await Promise.all([
    trackEvent({ name: "onboarding_started" }),
    trackEvent({ name: "env_entry_changed", action: "add" }),
  ]);
  await trackEvent({ name: "env_file_generated", method: "from_example" });
  assert.equal(shell.calls.filter((c) => c.cmd === "analytics_enabled").length, 1);
  const tracked = shell.calls.filter((c) => c.cmd === "plugin:aptabase|track_event").map((c) => c.args);
  assert.deepEqual(tracked, [
    { name: "onboarding_started", props: { schema_version: "v1" } },
    { name: "env_entry_changed", props: { schema_version: "v1", action: "add" } },
    { name: "env_file_generated", props: { schema_version: "v1", method: "from_example" } },
  ]);
});

test("a failing gate or plugin drops events silently", async () => {
  shell = installFakeShell({ analytics_enabled: () => Promise.reject("boom") });
  await trackEvent({ name: "onboarding_started" });
  assert.equal(shell.calls.some((c) => c.cmd === "plugin:aptabase|track_event"), false);
  shell.remove();
  resetAnalyticsForTest();
  shell = installFakeShell({ analytics_enabled: () => true, "plugin:aptabase|track_event": () => Promise.reject("plugin aptabase not found") });
  await trackEvent({ name: "onboarding_started" });
});

test("onboarding_started goes out once per page load, however often start runs", async () => {
  const { start, resetActionsForTest } = await import("../../src/state/actions");
  const { resetState } = await import("../../src/state/store");
  resetState();
  resetActionsForTest();
  shell = installFakeShell({
    workspace_status: () => ({ initialized: false, unlocked: false, trusted_device: false }),
    analytics_enabled: () => true,
    "plugin:aptabase|track_event": () => null,
  });
  const stops = [await start(), await start()];
  await new Promise((done) => setImmediate(done));
  stops.forEach((stop) => stop());
  const sent = shell.calls.filter((c) => c.cmd === "plugin:aptabase|track_event");
  assert.deepEqual(sent.map((c) => c.args), [{ name: "onboarding_started", props: { schema_version: "v1" } }]);
  resetState();
});
