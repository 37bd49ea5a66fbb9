import { after, afterEach, beforeEach, describe, mock, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startCore, type CoreBridge } from "../support/coreBridge";
import { makeProject, type ProjectFolder } from "../support/fixtures";
import { activeEnvFile, askWrite, clearNotice, getState, resetState, setState } from "../../src/state/store";
import {
  createWorkspaceAndImport, handleImportTarget, lastDetailLoad, lastProjectChange, lock, resetActionsForTest,
  setEditingEntry, setPassphrase, start, unlock,
} from "../../src/state/actions";
import {
  addEntry, addMissingKeysFromExample, askDelete, askReorder, askSaveEdit, cancelEdit, cancelPendingWrite,
  compareSelectedEnvFiles, createEnvFileFromExample, createEnvFileFromExisting, deleteEntry, editInput,
  exportRedactedEnvFile, rescanProject, resetProjectActionsForTest, reorderEntries, reveal, runPendingWrite, saveEdit,
  startEdit,
} from "../../src/state/projectActions";
import { waitFor } from "../support/wait";
import { commands } from "../../src/client/commands";
import { landingLine, reorderItems } from "../../src/project/keyRules";
import { seededRandom } from "../support/seed";
import { resetAnalyticsForTest } from "../../src/monitoring/analytics";
import type { EnvFileDetail, ProjectSummary } from "../../src/types";

const PASSPHRASE = "correct horse battery";
const MODIFIED_OUTSIDE = "env file on disk was modified externally; please reload or rescan first";

let core: CoreBridge;
let folder: ProjectFolder | null = null;
let others: ProjectFolder[] = [];
let stopPage: (() => void) | null = null;

/** A fresh workspace holding one project folder with these files, opened in the dashboard. */
async function openProject(files: Record<string, string>): Promise<ProjectFolder> {
  folder = makeProject(files);
  stopPage = await start();
  await handleImportTarget({ path: folder.root, kind: "folder" });
  await createWorkspaceAndImport(PASSPHRASE);
  await lastDetailLoad;
  assert.ok(getState().detail, "the project is open");
  return folder;
}

/** Stops reacting to the folder watcher, so a change made by the test is seen only through a rescan. */
function ignoreWatcher(): void {
  stopPage?.();
  stopPage = null;
}

function file(path: string): EnvFileDetail {
  const found = getState().detail?.env_files.find((candidate) => candidate.relative_path === path);
  assert.ok(found, `env file ${path} is in the detail`);
  return found;
}

function entryId(path: string, key: string): string {
  const entry = file(path).entries.find((candidate) => candidate.key_name === key);
  assert.ok(entry, `${key} is in ${path}`);
  return entry.id;
}

function onDisk(path: string): string {
  return readFileSync(join(folder!.root, path), "utf8");
}

function invokeCore(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return (globalThis as unknown as { __MIROVAN_INTERNALS__: { invoke(cmd: string, args: object): Promise<unknown> } })
    .__MIROVAN_INTERNALS__.invoke(cmd, args);
}

function notice(): { kind: string; text: string } {
  return { kind: getState().noticeKind, text: getState().notice };
}

beforeEach(() => {
  core = startCore();
  resetState();
  resetActionsForTest();
  resetAnalyticsForTest();
});

afterEach(async () => {
  mock.timers.reset();
  stopPage?.();
  stopPage = null;
  await core.idle();
  resetProjectActionsForTest();
  resetState();
  await core.close();
  folder?.remove();
  folder = null;
  for (const other of others) other.remove();
  others = [];
});

after(() => resetState());

describe("revealing values", () => {
  test("a revealed value shows for 12 seconds and then hides by itself", async () => {
    await openProject({ ".env": "API_KEY=abc123\nEMPTY=\n" });
    const id = entryId(".env", "API_KEY");
    mock.timers.enable({ apis: ["setTimeout", "Date"], now: 1_000_000 });
    await reveal(id);
    assert.equal(getState().revealedValues[id], "abc123");
    assert.equal(getState().revealedExpirations[id], 1_012_000);
    mock.timers.tick(11_999);
    assert.equal(getState().revealedValues[id], "abc123");
    mock.timers.tick(1);
    assert.equal(id in getState().revealedValues, false);
    assert.equal(id in getState().revealedExpirations, false);
  });

  test("two reveals hide each 12 seconds after their own; a second click hides at once", async () => {
    await openProject({ ".env": "API_KEY=abc123\nEMPTY=\n" });
    const key = entryId(".env", "API_KEY");
    const empty = entryId(".env", "EMPTY");
    mock.timers.enable({ apis: ["setTimeout", "Date"], now: 0 });
    await reveal(key);
    mock.timers.tick(5_000);
    await reveal(empty);
    assert.equal(getState().revealedValues[empty], "", "an empty value counts as revealed");
    mock.timers.tick(7_000);
    assert.deepEqual(Object.keys(getState().revealedValues), [empty]);
    await reveal(empty);
    assert.deepEqual(getState().revealedValues, {});
    assert.deepEqual(getState().revealedExpirations, {});
  });

  test("locking drops every revealed value and its timer", async () => {
    await openProject({ ".env": "API_KEY=abc123\n" });
    const id = entryId(".env", "API_KEY");
    mock.timers.enable({ apis: ["setTimeout", "Date"], now: 0 });
    await reveal(id);
    await lock();
    assert.deepEqual(getState().revealedValues, {});
    assert.deepEqual(getState().revealedExpirations, {});
    mock.timers.reset();
    setPassphrase(PASSPHRASE);
    await unlock();
    await lastDetailLoad;
    await reveal(entryId(".env", "API_KEY"));
    assert.equal(getState().revealedValues[id], "abc123");
  });

  test("a reveal while locked shows the core's text and reveals nothing", async () => {
    await openProject({ ".env": "API_KEY=abc123\n" });
    const id = entryId(".env", "API_KEY");
    // Lock the core behind the page's back.
    await (globalThis as unknown as { __MIROVAN_INTERNALS__: { invoke(cmd: string): Promise<unknown> } })
      .__MIROVAN_INTERNALS__.invoke("lock_workspace");
    await reveal(id);
    assert.deepEqual(getState().revealedValues, {});
    assert.deepEqual(notice(), { kind: "error", text: "workspace is locked" });
  });
});

describe("editing values", () => {
  test("saving an edit writes the file, hides every value and reloads the project list", async () => {
    await openProject({ ".env": "API_KEY=abc123\nOTHER=x\n" });
    const id = entryId(".env", "API_KEY");
    await reveal(entryId(".env", "OTHER"));
    await startEdit(id);
    assert.deepEqual(getState().editingEntry, { id, value: "abc123" });
    assert.equal(id in getState().revealedExpirations, false, "a value fetched for editing has no expiry");
    setEditingEntry({ id, value: "new value" });
    // The folder watcher's rescan of the written file may look at the list too: only the save counts.
    ignoreWatcher();
    const listsBefore = core.calls.filter((call) => call.cmd === "list_projects").length;
    assert.equal(await saveEdit(), true);
    assert.equal(onDisk(".env"), "API_KEY=new value\nOTHER=x\n");
    assert.equal(getState().editingEntry, null);
    assert.deepEqual(getState().revealedValues, {});
    assert.deepEqual(notice(), { kind: "success", text: "Value encrypted and saved." });
    assert.equal(core.calls.filter((call) => call.cmd === "list_projects").length, listsBefore + 1);
    await reveal(id);
    assert.equal(getState().revealedValues[id], "new value");
  });

  test("a file changed outside is refused until a rescan, which ends the edit and drops the old value", async () => {
    const project = await openProject({ ".env": "API_KEY=abc123\nOTHER=1\n" });
    ignoreWatcher();
    const id = entryId(".env", "API_KEY");
    await startEdit(id);
    setEditingEntry({ id, value: "mine" });
    project.write(".env", "API_KEY=theirs\nOTHER=2\n");
    assert.equal(await saveEdit(), false);
    assert.deepEqual(notice(), { kind: "error", text: MODIFIED_OUTSIDE });
    assert.deepEqual(getState().editingEntry, { id, value: "mine" });
    assert.equal(onDisk(".env"), "API_KEY=theirs\nOTHER=2\n");

    // After the rescan the draft would overwrite a change the user never saw: it ends, and the
    // value fetched for it goes with it.
    await rescanProject();
    assert.deepEqual(notice(), { kind: "success", text: "Rescan: 0 added, 1 modified, 0 removed, 0 unchanged." });
    assert.equal(getState().editingEntry, null);
    assert.deepEqual(getState().revealedValues, {});
    assert.equal(await saveEdit(), false, "nothing is left to save");
    assert.equal(onDisk(".env"), "API_KEY=theirs\nOTHER=2\n");

    await startEdit(id);
    assert.deepEqual(getState().editingEntry, { id, value: "theirs" });
    setEditingEntry({ id, value: "mine" });
    assert.equal(await saveEdit(), true);
    assert.equal(onDisk(".env"), "API_KEY=mine\nOTHER=2\n");
  });

  test("a new detail drops revealed values of a changed file only, with their timers", async () => {
    const project = await openProject({ ".env": "A=1\n", ".env.local": "B=2\n" });
    ignoreWatcher();
    const a = entryId(".env", "A");
    const b = entryId(".env.local", "B");
    mock.timers.enable({ apis: ["setTimeout", "Date"], now: 0 });
    await reveal(a);
    await reveal(b);
    project.write(".env", "A=changed\n");
    await rescanProject();
    assert.deepEqual(getState().revealedValues, { [b]: "2" });
    assert.deepEqual(Object.keys(getState().revealedExpirations), [b]);
    await reveal(a);
    assert.equal(getState().revealedValues[a], "changed");
    mock.timers.tick(12_000);
    assert.deepEqual(getState().revealedValues, {});
  });
});

describe("edit edge cases", () => {
  test("an edit of a revealed entry starts from the revealed value without asking the core", async () => {
    await openProject({ ".env": "API_KEY=abc123\n" });
    const id = entryId(".env", "API_KEY");
    await reveal(id);
    const reveals = core.calls.filter((call) => call.cmd === "reveal_env_value").length;
    await startEdit(id);
    assert.deepEqual(getState().editingEntry, { id, value: "abc123" });
    assert.equal(core.calls.filter((call) => call.cmd === "reveal_env_value").length, reveals);
  });

  test("deleting the entry being edited ends that edit", async () => {
    await openProject({ ".env": "A=1\nB=2\n" });
    const a = entryId(".env", "A");
    await startEdit(a);
    assert.equal(await deleteEntry(a), true);
    assert.equal(getState().editingEntry, null);
    assert.equal(onDisk(".env"), "B=2\n");
  });
});

describe("adding, deleting and reordering keys", () => {
  test("an added key is appended to the file with its value as typed", async () => {
    await openProject({ ".env": "A=1\n" });
    assert.equal(await addEntry(file(".env").id, "NEW_KEY", "v2"), true);
    assert.equal(onDisk(".env"), "A=1\nNEW_KEY=v2\n");
    assert.deepEqual(notice(), { kind: "success", text: "Key NEW_KEY added." });
    assert.deepEqual(file(".env").entries.map((entry) => entry.key_name), ["A", "NEW_KEY"]);
    assert.equal(await addEntry(file(".env").id, "EMPTY", ""), true);
    assert.equal(onDisk(".env"), "A=1\nNEW_KEY=v2\nEMPTY=\n");
    assert.equal(await addEntry(file(".env").id, "SPACED", " a b "), true);
    await reveal(entryId(".env", "SPACED"));
    assert.equal(getState().revealedValues[entryId(".env", "SPACED")], " a b ", "the value is stored as typed");
  });

  test("a deleted key leaves the file and its revealed value is dropped", async () => {
    await openProject({ ".env": "A=1\nB=2\nC=3\n" });
    const b = entryId(".env", "B");
    await reveal(b);
    assert.equal(await deleteEntry(b), true);
    assert.equal(onDisk(".env"), "A=1\nC=3\n");
    assert.equal(b in getState().revealedValues, false);
    assert.deepEqual(notice(), { kind: "success", text: "Key deleted." });
  });

  test("dragging the third key onto the first rewrites the line order", async () => {
    await openProject({ ".env": "A=1\nB=2\nC=3\nD=4\nE=5\n" });
    const env = file(".env");
    const items = reorderItems(env.entries, entryId(".env", "C"), entryId(".env", "A"));
    assert.ok(items);
    assert.equal(await reorderEntries(env.id, items), true);
    assert.equal(onDisk(".env"), "C=3\nA=1\nB=2\nD=4\nE=5\n");
    assert.deepEqual(file(".env").entries.map((entry) => entry.key_name), ["C", "A", "B", "D", "E"]);
    assert.deepEqual(notice(), { kind: "success", text: "Keys reordered." });
  });

  test("a reorder the file did not take is never told as done, and it ends the pending reorder", async () => {
    await openProject({ ".env": "A=1\nB=2\n", ".env.example": "A=\nB=\nGEN=\n" });
    // An entry without a line in the file: generated from the example, which writes no file.
    await commands.generateFromExample(file(".env.example").id, file(".env").id, null);
    setState({ detail: await commands.getProjectDetail(getState().detail!.project.id), selectedEnvFileId: file(".env").id });
    askReorder(entryId(".env", "GEN"), entryId(".env", "A"));
    assert.equal(await runPendingWrite(), true);
    assert.equal(onDisk(".env"), "A=1\nB=2\n");
    assert.deepEqual(file(".env").entries.map((entry) => entry.key_name), ["A", "B", "GEN"]);
    assert.deepEqual(notice(), {
      kind: "error",
      text: ".env did not take the order asked for. The table shows its lines as they are now.",
    });
    assert.equal(getState().pendingWrite, null);
  });

  test("a write to a file changed outside shows the core's text and changes nothing", async () => {
    const project = await openProject({ ".env": "A=1\n" });
    ignoreWatcher();
    project.write(".env", "A=1\nB=2\n");
    assert.equal(await addEntry(file(".env").id, "C", "3"), false);
    assert.deepEqual(notice(), { kind: "error", text: MODIFIED_OUTSIDE });
    assert.equal(onDisk(".env"), "A=1\nB=2\n");
  });
});

describe("file tools", () => {
  const EXAMPLE = "API_KEY=\nDB_URL=postgres://localhost\n";

  test("creating from an example with placeholders writes CHANGE_ME and selects the new file", async () => {
    await openProject({ ".env.example": EXAMPLE, ".env": "API_KEY=real\n" });
    assert.equal(await createEnvFileFromExample(file(".env.example").id, "config/.env.local", "placeholder"), true);
    assert.equal(onDisk("config/.env.local"), "API_KEY=CHANGE_ME\nDB_URL=CHANGE_ME\n");
    assert.equal(activeEnvFile()?.relative_path, "config/.env.local");
    assert.deepEqual(notice(), { kind: "success", text: "Created config/.env.local." });
    assert.ok(getState().projects[0].env_file_count >= 3, "the project list was reloaded");
  });

  test("an exported redacted copy has the keys without their values", async () => {
    await openProject({ ".env": "API_KEY=secret\nPORT=8080\n" });
    assert.equal(await exportRedactedEnvFile(file(".env").id, ".env.redacted", "empty"), true);
    assert.equal(onDisk(".env.redacted"), "API_KEY=\nPORT=\n");
    assert.equal(activeEnvFile()?.relative_path, ".env.redacted");
    assert.deepEqual(notice(), { kind: "success", text: "Exported .env.redacted." });
  });

  test("missing keys are appended to the target, which becomes active", async () => {
    await openProject({ ".env.example": EXAMPLE, ".env": "API_KEY=real\n" });
    const target = file(".env").id;
    setState({ selectedEnvFileId: file(".env.example").id });
    assert.equal(await addMissingKeysFromExample(file(".env.example").id, target, "placeholder"), true);
    assert.equal(onDisk(".env"), "API_KEY=real\nDB_URL=CHANGE_ME\n");
    assert.equal(getState().selectedEnvFileId, target);
    assert.deepEqual(notice(), { kind: "success", text: "1 missing key added to .env: DB_URL." });
  });

  test("a clone copies the file and refuses a path that exists on disk", async () => {
    const project = await openProject({ ".env": "API_KEY=real\n" });
    assert.equal(await createEnvFileFromExisting(file(".env").id, ".env.copy"), true);
    assert.equal(onDisk(".env.copy"), "API_KEY=real\n");
    assert.equal(activeEnvFile()?.relative_path, ".env.copy");
    ignoreWatcher();
    project.write(".env.staging", "X=1\n");
    assert.equal(await createEnvFileFromExisting(file(".env").id, ".env.staging"), false);
    assert.deepEqual(notice(), { kind: "error", text: ".env.staging already exists; choose a new env file path" });
    assert.equal(onDisk(".env.staging"), "X=1\n");
  });

  test("comparing two files gives masked cells and row statuses, and keeps the notice", async () => {
    await openProject({ ".env": "SAME=1\nDIFF=a\nONLY=x\n", ".env.staging": "SAME=1\nDIFF=b\n" });
    setState({ notice: "kept", noticeKind: "info" });
    const ids = [file(".env").id, file(".env.staging").id];
    assert.equal(await compareSelectedEnvFiles(ids), true);
    const table = getState().compareMatrix;
    assert.ok(table);
    assert.deepEqual(table.env_files.map((column) => column.relative_path), [".env", ".env.staging"]);
    const rows = Object.fromEntries(table.rows.map((row) => [row.key_name, row]));
    assert.equal(rows.SAME.status, "same");
    assert.equal(rows.DIFF.status, "different");
    assert.equal(rows.ONLY.status, "missing");
    assert.deepEqual(rows.ONLY.cells.map((cell) => cell.masked_value), ["********", "missing"]);
    assert.ok(table.rows.every((row) => row.cells.every((cell) => cell.value === null)));
    assert.deepEqual(notice(), { kind: "info", text: "kept" });
  });
});

describe("failures and no-ops", () => {
  test("a failed comparison keeps the earlier one on screen", async () => {
    await openProject({ ".env": "A=1\n", ".env.test": "A=2\n" });
    const ids = [file(".env").id, file(".env.test").id];
    assert.equal(await compareSelectedEnvFiles(ids), true);
    const earlier = getState().compareMatrix;
    await (globalThis as unknown as { __MIROVAN_INTERNALS__: { invoke(cmd: string): Promise<unknown> } })
      .__MIROVAN_INTERNALS__.invoke("lock_workspace");
    assert.equal(await compareSelectedEnvFiles(ids), false);
    assert.equal(getState().compareMatrix, earlier);
    assert.deepEqual(notice(), { kind: "error", text: "workspace is locked" });
  });

  test("missing keys from a file into itself add nothing and still say so", async () => {
    await openProject({ ".env": "A=1\n" });
    const env = file(".env").id;
    assert.equal(await addMissingKeysFromExample(env, env, "empty"), true);
    assert.equal(onDisk(".env"), "A=1\n");
    assert.deepEqual(notice(), { kind: "success", text: "No keys were missing: .env already has every key of .env." });
  });

  test("a rescan with no project selected sends nothing", async () => {
    stopPage = await start();
    const before = core.calls.length;
    await rescanProject();
    assert.equal(core.calls.length, before);
  });
});

describe("rescan", () => {
  test("a rescan reports its counts and reloads the list and the detail", async () => {
    const project = await openProject({ ".env": "A=1\n" });
    ignoreWatcher();
    project.write(".env.test", "T=1\n");
    await rescanProject();
    assert.deepEqual(notice(), { kind: "success", text: "Rescan: 1 added, 0 modified, 0 removed, 1 unchanged." });
    assert.ok(file(".env.test"));
    assert.equal(getState().projects[0].env_file_count, 2);
  });
});

describe("the one confirmation of every write", () => {
  test("each kind of write is carried out on its confirmation and ends there; a refused one stays asked", async () => {
    const project = await openProject({ ".env": "A=1\nB=2\nC=3\n" });
    ignoreWatcher();
    const env = () => file(".env");
    const steps: Array<[string, () => Promise<void> | void, string]> = [
      ["add", () => askWrite({ kind: "add", envFileId: env().id, path: ".env", keyName: "D", value: "4" }), "A=1\nB=2\nC=3\nD=4\n"],
      ["edit", async () => {
        await startEdit(entryId(".env", "A"));
        editInput("9");
        askSaveEdit();
      }, "A=9\nB=2\nC=3\nD=4\n"],
      ["delete", () => askDelete(env().entries.find((entry) => entry.key_name === "B")!), "A=9\nC=3\nD=4\n"],
      ["reorder", () => askReorder(entryId(".env", "D"), entryId(".env", "A")), "D=4\nA=9\nC=3\n"],
    ];
    for (const [kind, ask, text] of steps) {
      await ask();
      assert.equal(getState().pendingWrite?.kind, kind);
      assert.equal(await runPendingWrite(), true, kind);
      assert.equal(getState().pendingWrite, null, kind);
      assert.equal(onDisk(".env"), text, kind);
    }
    // A file tool is one more kind; the file it made is named and selected as it was made.
    askWrite({ kind: "tool", mode: "createExisting", sourceEnvFileId: env().id, targetRelativePath: "sub2//.env.dbl", valueMode: "empty" });
    assert.equal(await runPendingWrite(), true);
    assert.equal(getState().pendingWrite, null);
    assert.equal(onDisk("sub2/.env.dbl"), "D=4\nA=9\nC=3\n");
    assert.deepEqual(notice(), { kind: "success", text: "Created sub2/.env.dbl." });
    assert.equal(activeEnvFile()?.relative_path, "sub2/.env.dbl");
    // Refused by the core: the write stays asked until it is cancelled.
    setState({ selectedEnvFileId: env().id });
    project.write(".env", "A=changed\n");
    askDelete(env().entries[0]);
    assert.equal(await runPendingWrite(), false);
    assert.deepEqual(notice(), { kind: "error", text: MODIFIED_OUTSIDE });
    assert.equal(getState().pendingWrite?.kind, "delete");
    cancelPendingWrite();
    assert.equal(getState().pendingWrite, null);
    assert.equal(onDisk(".env"), "A=changed\n");
  });

  test("a file tool on a file the last scan did not read refuses with the scan's reason", async () => {
    const project = await openProject({ ".env": "A=1\n", ".env.example": "A=\nB=\n" });
    ignoreWatcher();
    writeFileSync(join(project.root, ".env"), Buffer.from("A=\xff\n", "latin1"));
    await rescanProject();
    const reason = "cannot use .env: Env file is not valid UTF-8 and was not read";
    const tools: Array<Extract<Parameters<typeof askWrite>[0], { kind: "tool" }>> = [
      { kind: "tool", mode: "createExisting", sourceEnvFileId: file(".env").id, targetRelativePath: ".env.copy", valueMode: "empty" },
      { kind: "tool", mode: "export", sourceEnvFileId: file(".env").id, targetRelativePath: ".env.out", valueMode: "empty" },
      { kind: "tool", mode: "missing", sourceEnvFileId: file(".env.example").id, targetEnvFileId: file(".env").id, valueMode: "empty" },
    ];
    for (const tool of tools) {
      askWrite(tool);
      assert.equal(await runPendingWrite(), false, tool.mode);
      assert.deepEqual(notice(), { kind: "error", text: reason }, tool.mode);
      cancelPendingWrite();
    }
  });

  test("a project whose folder is gone says so in the banner's words, once", async () => {
    const project = await openProject({ ".env": "A=1\n" });
    ignoreWatcher();
    const id = getState().selectedProjectId!;
    renameSync(project.root, `${project.root}-moved`);
    try {
      await rescanProject();
      assert.deepEqual(notice(), { kind: "error", text: `Project folder not found: ${project.root}` });
      assert.equal(getState().scanFailure, "project path is not a folder");
      // No file tool can be asked of it.
      askWrite({ kind: "tool", mode: "createExisting", sourceEnvFileId: file(".env").id, targetRelativePath: ".env.copy", valueMode: "empty" });
      assert.equal(getState().pendingWrite, null);
      // Opened again, the banner alone says it: no notice of the core's text.
      clearNotice();
      setState({ selectedProjectId: null });
      setState({ selectedProjectId: id });
      await lastDetailLoad;
      assert.equal(getState().scanFailure, "project path is not a folder");
      assert.deepEqual(notice(), { kind: "", text: "" });
    } finally {
      renameSync(`${project.root}-moved`, project.root);
    }
  });
});

describe("where a dropped key lands", () => {
  // Files of a few keys among blank and comment lines, some keys repeated: the line the page says
  // a dropped key goes to is the line the core puts its first line on.
  test("the line told is the line the core moves the key's first line to", async () => {
    const project = await openProject({ ".env": "A=1\n" });
    ignoreWatcher();
    const random = seededRandom(52);
    let told = 0;
    for (let round = 0; round < 100; round++) {
      const keys = ["K_A", "K_B", "K_C", "K_D", "K_E"].slice(0, 2 + random.below(4));
      const lines: string[] = [];
      for (const key of keys) {
        for (let extra = random.below(3); extra > 0; extra--) lines.push(random.below(2) === 0 ? "" : "# note");
        lines.push(`${key}=${round}`);
      }
      // Some keys come again further down.
      for (let again = random.below(3); again > 0; again--) lines.push(`${keys[random.below(keys.length)]}=again`);
      const text = `${lines.join("\n")}\n`;
      project.write(".env", text);
      await rescanProject();
      const env = file(".env");
      const moved = env.entries[random.below(env.entries.length)];
      const target = env.entries[random.below(env.entries.length)];
      if (moved.id === target.id) continue;
      const expected = landingLine({ entries: env.entries, issues: env.parse_issues }, moved.id, target.id);
      const repeats = new Set(lines.filter((line) => line.endsWith("=again")).map((line) => line.split("=")[0]));
      if (repeats.size <= 1) assert.notEqual(expected, null, `a file with one repeated key at most tells its lines: ${text}`);
      askReorder(moved.id, target.id);
      assert.equal(await runPendingWrite(), true, text);
      if (expected === null) continue;
      told++;
      const after = onDisk(".env").split("\n");
      const landed = after.findIndex((line) => line.startsWith(`${moved.key_name}=`)) + 1;
      assert.equal(expected, landed, `${moved.key_name} over ${target.key_name} in\n${text}\nbecame\n${after.join("\n")}`);
    }
    assert.ok(told >= 40, `lines told in ${told} cases`);
  });
});

describe("replies for a project that is no longer open", () => {
  /** Imports a second project beside the open one and opens the first again; gives both ids. */
  async function twoProjects(): Promise<{ first: string; second: string }> {
    const first = getState().selectedProjectId!;
    const other = makeProject({ ".env": "OTHER=o\n" }, "other");
    others.push(other);
    await handleImportTarget({ path: other.root, kind: "folder" });
    await lastDetailLoad;
    const second = getState().selectedProjectId!;
    assert.notEqual(second, first);
    setState({ selectedProjectId: first });
    await lastDetailLoad;
    assert.equal(getState().detail?.project.id, first);
    return { first, second };
  }

  // Each is started for the first project and answered after the second was opened.
  const LATE: Array<[string, () => Promise<unknown>]> = [
    ["reveal", () => reveal(entryId(".env", "A"))],
    ["edit", () => startEdit(entryId(".env", "A"))],
    ["add", () => addEntry(file(".env").id, "NEW", "n")],
    ["delete", () => deleteEntry(entryId(".env", "B"))],
    ["reorder", () => reorderEntries(file(".env").id, reorderItems(file(".env").entries, entryId(".env", "B"), entryId(".env", "A"))!)],
    ["save", () => {
      setEditingEntry({ id: entryId(".env", "A"), value: "saved" });
      return saveEdit();
    }],
    ["file tool", () => createEnvFileFromExisting(file(".env").id, ".env.copy")],
    ["compare", () => compareSelectedEnvFiles([file(".env").id, file(".env.local").id])],
  ];
  for (const [name, action] of LATE) {
    test(`a ${name} answered after another project opened changes nothing and keeps no plaintext`, async () => {
      await openProject({ ".env": "A=secret-a\nB=b\n", ".env.local": "L=l\n" });
      const { second } = await twoProjects();
      clearNotice();
      const late = action();
      setState({ selectedProjectId: second });
      await late;
      await lastDetailLoad;
      const s = getState();
      assert.equal(s.detail?.project.id, second);
      assert.deepEqual([s.revealedValues, s.revealedExpirations, s.editingEntry, s.compareMatrix], [{}, {}, null, null]);
      assert.deepEqual(notice(), { kind: "", text: "" });
    });
  }

  test("the table of the project shown before starts no reveal or edit while the next one loads", async () => {
    await openProject({ ".env": "A=secret-a\n" });
    const { second } = await twoProjects();
    const id = entryId(".env", "A");
    setState({ selectedProjectId: second });
    const reveals = core.calls.filter((call) => call.cmd === "reveal_env_value").length;
    await reveal(id);
    await startEdit(id);
    await lastDetailLoad;
    assert.equal(core.calls.filter((call) => call.cmd === "reveal_env_value").length, reveals);
    assert.deepEqual([getState().revealedValues, getState().editingEntry], [{}, null]);
  });
});

describe("changes on disk while editing", () => {
  test("a change to another file keeps the edit; a change to its own file ends it and drops its value", async () => {
    const project = await openProject({ ".env": "A=1\n", ".env.local": "L=1\n" });
    const id = entryId(".env", "A");
    await startEdit(id);
    setEditingEntry({ id, value: "draft" });
    project.write(".env.local", "L=2\n");
    await waitFor(() => getState().noticeKind === "info", "the reload notice");
    assert.equal(getState().notice, "Project files changed on disk — reloaded.");
    assert.deepEqual(getState().editingEntry, { id, value: "draft" });
    assert.equal(getState().revealedValues[id], "1");

    project.write(".env", "A=2\n");
    await waitFor(() => getState().noticeKind === "error", "the edit-reset notice");
    assert.equal(getState().notice, "External change detected while editing. Local edit reset to latest file content.");
    assert.equal(getState().editingEntry, null);
    assert.equal(id in getState().revealedValues, false);
  });

  test("a value fetched for an edit that ends unsaved hides like a revealed one", async () => {
    await openProject({ ".env": "A=1\nB=2\n" });
    const a = entryId(".env", "A");
    const b = entryId(".env", "B");
    mock.timers.enable({ apis: ["setTimeout", "Date"], now: 0 });
    await startEdit(a);
    assert.equal(a in getState().revealedExpirations, false, "no timer while the edit is open");
    mock.timers.tick(20_000);
    await startEdit(b);
    cancelEdit();
    assert.deepEqual(getState().revealedExpirations, { [a]: 32_000, [b]: 32_000 });
    mock.timers.tick(12_000);
    assert.deepEqual(getState().revealedValues, {});
  });

  test("a reload that fails after a change drops every value and ends the edit", async () => {
    const project = await openProject({ ".env": "A=1\nB=2\n" });
    const projectId = getState().selectedProjectId!;
    const a = entryId(".env", "A");
    await reveal(entryId(".env", "B"));
    await startEdit(a);
    setEditingEntry({ id: a, value: "typed before the change" });
    // The project goes from the workspace between the rescan and the reload after it, which then
    // fails in the core.
    const internals = (globalThis as unknown as { __MIROVAN_INTERNALS__: { invoke(cmd: string, args?: object): Promise<unknown> } })
      .__MIROVAN_INTERNALS__;
    const invoke = internals.invoke.bind(internals);
    internals.invoke = (cmd, args) => {
      const reply = invoke(cmd, args);
      if (cmd === "rescan_project") void invoke("delete_project", { projectId });
      return reply;
    };
    project.write(".env", "A=changed\nB=2\n");
    await waitFor(() => getState().editingEntry === null, "the edit to end");
    await lastProjectChange;
    internals.invoke = invoke;
    assert.deepEqual([getState().revealedValues, getState().revealedExpirations], [{}, {}]);
    assert.deepEqual(notice(), { kind: "error", text: "External change detected while editing. Local edit reset to latest file content." });
    assert.equal(await saveEdit(), false, "nothing is left to save");
  });
});

describe("counts", () => {
  test("after the page's own add, the page shows the findings and counts of its reply, those the core stores", async () => {
    await openProject({ ".env": "A=1\n" });
    const projectId = getState().selectedProjectId!;
    assert.equal(await addEntry(file(".env").id, "EMPTY_ONE", ""), true);
    // The reply carries the finding of the empty key, as a rescan of the file finds it.
    assert.deepEqual(
      getState().detail!.health.map((finding) => finding.message),
      ["EMPTY_ONE is empty in .env"],
    );
    assert.equal(getState().detail!.project.health_issue_count, 1);
    const findings = (await invokeCore("run_health_check", { projectId })) as unknown[];
    const s = getState();
    assert.equal(s.detail!.health.length, findings.length);
    const counts = ({ env_file_count, key_count, health_issue_count }: ProjectSummary) => [env_file_count, key_count, health_issue_count];
    assert.deepEqual(counts(s.projects.find((project) => project.id === projectId)!), counts(s.detail!.project));
  });
});
