import { afterEach, beforeEach, mock, test } from "node:test";
import assert from "node:assert/strict";
import { clearNotice, getState, resetState, runCommand, showNotice } from "../../src/state/store";

beforeEach(() => {
  mock.timers.enable({ apis: ["setTimeout"] });
  resetState();
});
afterEach(() => {
  resetState();
  mock.timers.reset();
});

const LIFETIMES: Array<["error" | "success" | "info", number]> = [["error", 8000], ["success", 5000], ["info", 5000]];

for (const [kind, ms] of LIFETIMES) {
  test(`a ${kind} notice clears after ${ms} ms`, () => {
    showNotice(kind, "hello");
    mock.timers.tick(ms - 1);
    assert.equal(getState().notice, "hello");
    mock.timers.tick(1);
    assert.equal(getState().notice, "");
    assert.equal(getState().noticeKind, "");
  });
}

test("a new notice restarts the timer and the replaced one never fires", () => {
  showNotice("error", "first");
  mock.timers.tick(7000);
  showNotice("success", "second");
  mock.timers.tick(4999);
  assert.equal(getState().notice, "second");
  mock.timers.tick(1);
  assert.equal(getState().notice, "");
});

test("a change of kind alone restarts the timer", () => {
  showNotice("success", "same");
  mock.timers.tick(4000);
  showNotice("error", "same");
  mock.timers.tick(7999);
  assert.equal(getState().noticeKind, "error");
  mock.timers.tick(1);
  assert.equal(getState().notice, "");
});

test("clearing empties at once and a later notice gets its full time", () => {
  showNotice("info", "one");
  clearNotice();
  assert.equal(getState().notice, "");
  mock.timers.tick(3000);
  showNotice("info", "two");
  mock.timers.tick(4999);
  assert.equal(getState().notice, "two");
});

test("the wrapper empties the notice unless asked to keep it, and shows failures verbatim", async () => {
  showNotice("success", "kept");
  const kept = await runCommand(async () => 1, { keepNotice: true });
  assert.deepEqual(kept, { ok: true, value: 1 });
  assert.equal(getState().notice, "kept");

  const emptied = await runCommand(async () => 2);
  assert.equal(emptied.ok, true);
  assert.equal(getState().notice, "");

  const failed = await runCommand(async () => {
    throw new Error("not found: project");
  }, { successText: "never" });
  assert.equal(failed.ok, false);
  assert.equal(getState().notice, "not found: project");
  assert.equal(getState().noticeKind, "error");
  assert.equal(getState().busy, false);
});

test("a null reply is a success and shows the success text", async () => {
  const outcome = await runCommand(async () => null, { successText: "Project deleted from Mirovan." });
  assert.deepEqual(outcome, { ok: true, value: null });
  assert.equal(getState().notice, "Project deleted from Mirovan.");
  assert.equal(getState().noticeKind, "success");
});

test("busy is set while the operation runs", async () => {
  let busyInside = false;
  await runCommand(async () => {
    busyInside = getState().busy;
  });
  assert.equal(busyInside, true);
  assert.equal(getState().busy, false);
});

test("a timer that a clear could not stop never clears a later notice", async () => {
  // The page's reveal tests switch timers to mocks mid-run; a real timer cleared then keeps running.
  mock.timers.reset();
  showNotice("success", "first");
  mock.timers.enable({ apis: ["setTimeout"] });
  clearNotice();
  mock.timers.reset();
  showNotice("error", "second");
  await new Promise((resolve) => setTimeout(resolve, 5300));
  assert.deepEqual([getState().noticeKind, getState().notice], ["error", "second"]);
});
