import { afterEach, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import {
  autoCheckForUpdate, checkForUpdate, closeDialog, getUpdateState, installUpdate, updateProgress,
} from "../../src/update/updateController";
import { resetState } from "../../src/state/store";
import { updateText } from "../../src/update/UpdateDialog";
import { closeMonitoring, flushReports, initMonitoring } from "../../src/monitoring/monitoring";
import { deferred, installFakeShell, type FakeShell } from "../support/fakeShell";
import { startReportReceiver, type ReportReceiver } from "../support/reportReceiver";

const OFFER = { rid: 7, currentVersion: "2.0.1", version: "2.1.0", date: null, body: "Fixes\n  and more", rawJson: {} };

let shell: FakeShell | null = null;
let receiver: ReportReceiver;
const consoleError = console.error;

async function reportedOperations(): Promise<string[]> {
  assert.equal(await flushReports(30000), true);
  return receiver.events().map((event) => event.tags!.operation as string);
}

beforeEach(async () => {
  resetState();
  receiver = await startReportReceiver();
  initMonitoring(receiver.dsn);
  console.error = () => {};
});
afterEach(async () => {
  shell?.remove();
  shell = null;
  await closeMonitoring(30000);
  await receiver.close();
  console.error = consoleError;
});

test("outside the shell no check ever runs", async () => {
  await checkForUpdate();
  await autoCheckForUpdate();
  assert.equal(getUpdateState().status, "idle");
  assert.equal(getUpdateState().dialogOpen, false);
});

test("the automatic check that finds nothing leaves the dialog closed", async () => {
  shell = installFakeShell({ "plugin:app|version": () => "2.0.1", "plugin:updater|check": () => null });
  await autoCheckForUpdate();
  const s = getUpdateState();
  assert.equal(s.status, "up-to-date");
  assert.equal(s.dialogOpen, false);
  assert.equal(updateText(s), "Mirovan 2.0.1 is up to date.");
  assert.deepEqual(shell.calls.map((c) => [c.cmd, c.args]), [
    ["plugin:app|version", {}],
    ["plugin:updater|check", { timeout: 15000 }],
  ]);
  await autoCheckForUpdate();
  assert.equal(shell.calls.filter((c) => c.cmd === "plugin:updater|check").length, 1);
});

test("an update found by the automatic check opens the dialog with its notes", async () => {
  shell = installFakeShell({ "plugin:app|version": () => "2.0.1", "plugin:updater|check": () => OFFER });
  await autoCheckForUpdate();
  const s = getUpdateState();
  assert.equal(s.status, "available");
  assert.equal(s.dialogOpen, true);
  assert.equal(s.releaseNotes, "Fixes\n  and more");
  assert.equal(updateText(s), "Mirovan 2.1.0 is available. You are using 2.0.1.");
});

test("a failed automatic check is reported and keeps the dialog closed; an interactive one shows it", async () => {
  shell = installFakeShell({ "plugin:app|version": () => "2.0.1", "plugin:updater|check": () => Promise.reject("network down") });
  await autoCheckForUpdate();
  assert.equal(getUpdateState().status, "failed");
  assert.equal(getUpdateState().dialogOpen, false);
  assert.deepEqual(await reportedOperations(), ["updater.check"]);
  await checkForUpdate();
  assert.equal(getUpdateState().dialogOpen, true);
  assert.equal(updateText(getUpdateState()), "Mirovan could not check for or install the update. Check your connection and try again.");
});

test("a click while the automatic check runs does nothing; Escape closes and a found update reopens", async () => {
  const answer = deferred<unknown>();
  shell = installFakeShell({ "plugin:app|version": () => "2.0.1", "plugin:updater|check": () => answer.promise });
  const running = autoCheckForUpdate();
  await new Promise((done) => setImmediate(done));
  assert.equal(getUpdateState().status, "checking");
  await checkForUpdate();
  assert.equal(getUpdateState().dialogOpen, false);
  closeDialog();
  answer.resolve(OFFER);
  await running;
  assert.equal(getUpdateState().dialogOpen, true);
  assert.equal(shell.calls.filter((c) => c.cmd === "plugin:updater|check").length, 1);
});

test("installing follows the progress events, caps at 100 and restarts", async () => {
  const done = deferred<unknown>();
  shell = installFakeShell({
    "plugin:app|version": () => "2.0.1",
    "plugin:updater|check": () => OFFER,
    "plugin:updater|download_and_install": () => done.promise,
    "plugin:process|restart": () => null,
  });
  await checkForUpdate();
  const installing = installUpdate();
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(getUpdateState().status, "downloading");
  closeDialog();
  assert.equal(getUpdateState().dialogOpen, true, "the dialog stays open while downloading");
  shell.emit("mirovan://update-progress", { event: "Started", data: { contentLength: 200 } });
  shell.emit("mirovan://update-progress", { event: "Progress", data: { chunkLength: 50 } });
  assert.equal(updateText(getUpdateState()), "Downloading the update… 25%");
  shell.emit("mirovan://update-progress", { event: "Progress", data: { chunkLength: 500 } });
  assert.equal(updateProgress(), 100);
  shell.emit("mirovan://update-progress", { event: "Finished" });
  assert.equal(getUpdateState().status, "installing");
  done.resolve(null);
  await installing;
  assert.deepEqual(shell.calls.find((c) => c.cmd === "plugin:updater|download_and_install")?.args, { rid: 7 });
  assert.ok(shell.calls.some((c) => c.cmd === "plugin:process|restart"));
});

test("a download without a length shows no percentage", async () => {
  shell = installFakeShell({
    "plugin:app|version": () => "2.0.1",
    "plugin:updater|check": () => OFFER,
    "plugin:updater|download_and_install": () => new Promise(() => {}),
  });
  await checkForUpdate();
  void installUpdate();
  await new Promise((resolve) => setImmediate(resolve));
  shell.emit("mirovan://update-progress", { event: "Started", data: { contentLength: null } });
  shell.emit("mirovan://update-progress", { event: "Progress", data: { chunkLength: 10 } });
  assert.equal(updateProgress(), null);
  assert.equal(updateText(getUpdateState()), "Downloading the update…");
});

test("a failed install is reported and can be tried again", async () => {
  shell = installFakeShell({
    "plugin:app|version": () => "2.0.1",
    "plugin:updater|check": () => OFFER,
    "plugin:updater|download_and_install": () => Promise.reject("signature mismatch"),
  });
  await checkForUpdate();
  await installUpdate();
  assert.equal(getUpdateState().status, "failed");
  assert.equal((await reportedOperations()).at(-1), "updater.install");
  closeDialog();
  assert.equal(getUpdateState().dialogOpen, false);
});

test("an update this copy cannot install points to the package manager and downloads nothing", async () => {
  shell = installFakeShell({
    "plugin:app|version": () => "2.0.1",
    "plugin:updater|check": () => ({ ...OFFER, installable: false }),
    "plugin:updater|download_and_install": () => null,
  });
  await checkForUpdate();
  const s = getUpdateState();
  assert.equal(s.status, "available");
  assert.equal(
    updateText(s),
    "Mirovan 2.1.0 is available. You are using 2.0.1. This copy of Mirovan is installed where it cannot replace itself, so the update must come from your package manager.",
  );
  await installUpdate();
  assert.equal(getUpdateState().status, "available");
  assert.equal(shell.calls.some((c) => c.cmd === "plugin:updater|download_and_install"), false);
});
