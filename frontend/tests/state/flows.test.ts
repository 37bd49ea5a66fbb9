import { after, afterEach, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, realpathSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { emitShellEvent, startCore, type CoreBridge } from "../support/coreBridge";
import { makeProject, type ProjectFolder } from "../support/fixtures";
import { waitFor } from "../support/wait";
import {
  activeEnvFile, clearNotice, getState, resetState, selectedProject, setState, sortedEnvFiles,
} from "../../src/state/store";
import {
  createWorkspaceAndImport, deleteProject, globalSearch, handleImportTarget, lock, openEnvFile, resetActionsForTest,
  setPassphrase, start, unlock, lastDetailLoad, lastDrop, focusSearchResult, openProjectFolder, lastProjectChange,
} from "../../src/state/actions";
import { commands } from "../../src/client/commands";
import { screenFor } from "../../src/screenFor";
import { rescanProject, reveal, saveEdit, startEdit } from "../../src/state/projectActions";
import { FOLDER_MISSING_ERROR, notReadReason, syncState } from "../../src/project/fileState";
import { resetAnalyticsForTest } from "../../src/monitoring/analytics";
import type { ShellInternals } from "../../src/client/bridge";
import { rankFindings, SHOWN_FINDINGS, shownFindings } from "../../src/project/issues";
import type { ProjectDetail } from "../../src/types";

const PASSPHRASE = "correct horse battery";

let core: CoreBridge;
let folders: ProjectFolder[] = [];
let stop: (() => void) | null = null;

function project(files: Record<string, string>, name?: string): ProjectFolder {
  const folder = makeProject(files, name);
  folders.push(folder);
  return folder;
}

async function startPage(): Promise<void> {
  stop = await start();
}

/** A fresh workspace holding the given folder, opened in the frame. */
async function workspaceWith(folder: ProjectFolder): Promise<void> {
  await startPage();
  await handleImportTarget({ path: folder.root, kind: "folder" });
  await createWorkspaceAndImport(PASSPHRASE);
  await lastDetailLoad;
}

beforeEach(() => {
  core = startCore();
  resetState();
  resetActionsForTest();
  resetAnalyticsForTest();
});

afterEach(async () => {
  stop?.();
  stop = null;
  await core.idle();
  resetState();
  await core.close();
  for (const folder of folders) folder.remove();
  folders = [];
});

after(() => resetState());

describe("start and onboarding", () => {
  test("a first start shows the landing screen and asks analytics once", async () => {
    await startPage();
    assert.deepEqual(getState().workspace, { initialized: false, unlocked: false, trusted_device: false });
    await core.idle();
    assert.equal(core.calls.filter((call) => call.cmd === "analytics_enabled").length, 1);
    assert.equal(core.calls.filter((call) => call.cmd.startsWith("plugin:aptabase")).length, 0);
  });

  test("an import target while locked waits for a passphrase instead of importing", async () => {
    const folder = project({ ".env": "API_KEY=abc\n" });
    await startPage();
    await handleImportTarget({ path: folder.root, kind: "folder" });
    const pending = getState().pendingImportTarget;
    assert.ok(pending);
    assert.equal(pending.target.kind, "folder");
    assert.equal(pending.root_path, realpathSync(folder.root));
    assert.equal(core.calls.some((call) => call.cmd === "import_target"), false);
  });

  test("a refused target shows the core's text and opens no dialog", async () => {
    const folder = project({ "notes.txt": "x\n" });
    core.plugins.set("plugin:dialog|open", () => `${folder.root}/notes.txt`);
    await startPage();
    await openEnvFile();
    assert.equal(getState().pendingImportTarget, null);
    assert.equal(getState().noticeKind, "error");
    assert.equal(getState().notice, "selected file must be named .env, .env.example, or .env.<mode>");
  });

  test("the pickers ask with their fixed options and a cancelled pick does nothing", async () => {
    const asked: unknown[] = [];
    core.plugins.set("plugin:dialog|open", (args) => {
      asked.push(args);
      return null;
    });
    await startPage();
    await openProjectFolder();
    await openEnvFile();
    assert.deepEqual(asked, [
      { options: { directory: true, multiple: false, recursive: true, title: "Import project folder" } },
      { options: { multiple: false, title: "Import .env file" } },
    ]);
    assert.equal(core.calls.some((call) => call.cmd === "prepare_import_target"), false);
    assert.equal(getState().notice, "");
  });

  test("a picked env file while locked opens the dialog for that file", async () => {
    const folder = project({ ".env.local": "A=1\n" });
    core.plugins.set("plugin:dialog|open", () => `${folder.root}/.env.local`);
    await startPage();
    await openEnvFile();
    const pending = getState().pendingImportTarget;
    assert.equal(pending?.target.kind, "env_file");
    assert.equal(pending?.focus_relative_path, ".env.local");
    await createWorkspaceAndImport(PASSPHRASE);
    await lastDetailLoad;
    assert.equal(activeEnvFile()?.relative_path, ".env.local");
  });

  test("creating the workspace imports the target, selects it and says so", async () => {
    const folder = project({ ".env.example": "API_KEY=\n", ".env": "API_KEY=abc\n", ".env.staging": "API_KEY=s\n" });
    await workspaceWith(folder);
    const state = getState();
    assert.deepEqual(state.workspace, { initialized: true, unlocked: true, trusted_device: false });
    assert.equal(state.pendingImportTarget, null);
    assert.equal(state.projects.length, 1);
    assert.equal(selectedProject()?.name, "app");
    assert.equal(state.detail?.project.id, state.selectedProjectId);
    // Opened on the first file in mode order.
    assert.equal(activeEnvFile()?.relative_path, ".env.example");
    assert.equal(state.notice, "Workspace encrypted and project imported.");
    assert.equal(state.noticeKind, "success");
  });

  test("a blank passphrase is refused by the core and the dialog stays open", async () => {
    const folder = project({ ".env": "A=1\n" });
    await startPage();
    await handleImportTarget({ path: folder.root, kind: "folder" });
    await createWorkspaceAndImport("        ");
    assert.ok(getState().pendingImportTarget);
    assert.equal(getState().notice, "passphrase is required to encrypt imported secrets");
    assert.equal(getState().workspace.unlocked, false);
  });

  test("a create that made the workspace but failed to import leaves the page on that workspace", async () => {
    const folder = project({ ".env": "A=1\n" });
    await startPage();
    await handleImportTarget({ path: folder.root, kind: "folder" });
    rmSync(folder.root, { recursive: true, force: true });
    await createWorkspaceAndImport(PASSPHRASE);
    const state = getState();
    assert.equal(state.noticeKind, "error");
    assert.deepEqual(state.workspace, { initialized: true, unlocked: true, trusted_device: false });
    assert.equal(state.pendingImportTarget, null, "no dialog offers to create it again");
    assert.deepEqual(state.projects, []);
  });

  test("a workspace made since the page looked turns a failed create into the unlock screen", async () => {
    const folder = project({ ".env": "A=1\n" });
    await startPage();
    await handleImportTarget({ path: folder.root, kind: "folder" });
    // Another window of the same core made a workspace meanwhile.
    await commands.createWorkspaceAndImport(getState().pendingImportTarget!.target, "someone else's pass", false);
    await commands.lockWorkspace();
    await createWorkspaceAndImport(PASSPHRASE);
    const state = getState();
    assert.equal(state.notice, "invalid passphrase");
    assert.deepEqual(state.workspace, { initialized: true, unlocked: false, trusted_device: false });
    assert.equal(screenFor(state.workspace), "unlock");
    assert.ok(state.pendingImportTarget, "the dialog stays open with what was typed");
  });

  test("without a pending target the workspace is not created", async () => {
    await startPage();
    await createWorkspaceAndImport(PASSPHRASE);
    assert.equal(getState().notice, "Choose a project folder or .env file first.");
    assert.equal(core.calls.some((call) => call.cmd === "create_workspace_and_import"), false);
  });
});

describe("imports while unlocked", () => {
  test("importing the same folder again says it is already imported", async () => {
    const folder = project({ ".env": "API_KEY=abc\n" });
    await workspaceWith(folder);
    await handleImportTarget({ path: folder.root, kind: "folder" });
    await lastDetailLoad;
    assert.equal(getState().notice, "Project already imported.");
    assert.equal(getState().projects.length, 1);
  });

  test("a drop of several paths imports only the first, at once", async () => {
    const first = project({ ".env": "A=1\n" }, "first");
    const second = project({ ".env": "B=1\n" }, "second");
    await workspaceWith(first);
    const extra = project({ ".env.local": "C=1\n" }, "dropped");
    emitShellEvent("mirovan://drag-enter", { paths: [extra.root], position: { x: 1, y: 1 } });
    assert.equal(getState().dragActive, true);
    emitShellEvent("mirovan://drag-drop", { paths: [extra.root, second.root], position: { x: 1, y: 1 } });
    assert.equal(getState().dragActive, false);
    await lastDrop;
    await lastDetailLoad;
    assert.deepEqual(getState().projects.map((p) => p.name).sort(), ["dropped", "first"]);
    assert.equal(selectedProject()?.name, "dropped");
    assert.equal(getState().notice, "Project imported and encrypted.");
  });
});

describe("findings", () => {
  test("a project with more findings than the issues panel lists keeps what the panel shows and counts them all", async () => {
    const example = Array.from({ length: 12 }, (_, i) => `EX_${i}=\n`).join("");
    const empty = Array.from({ length: 10 }, (_, i) => `EMPTY_${i}=\n`).join("");
    const folder = project({
      ".env.example": example,
      ".env": `${empty}${"DUP=1\n".repeat(10)}`,
      ".env.local": "SCHLÜSSEL_ü=changeme\nEX_0=x\n",
    });
    await workspaceWith(folder);
    const detail = getState().detail!;
    const internals = (globalThis as unknown as Record<string, ShellInternals>).__MIROVAN_INTERNALS__;
    const full = (await internals.invoke("get_project_detail", { projectId: detail.project.id })) as ProjectDetail;
    assert.ok(full.health.filter((f) => f.severity === "error").length > SHOWN_FINDINGS);
    assert.ok(detail.health.length < full.health.length);
    assert.equal(detail.health_count, full.health.length);
    assert.deepEqual(shownFindings(detail), rankFindings(full.health, full.git));
    const { health: _cut, health_count: _count, ...rest } = detail;
    const { health: _all, ...fullRest } = full;
    assert.deepEqual(rest, fullRest);
  });
});

describe("unlock and lock", () => {
  test("a wrong passphrase shows the core's text and keeps the field", async () => {
    const folder = project({ ".env": "A=1\n" });
    await workspaceWith(folder);
    await lock();
    setPassphrase("not the passphrase");
    await unlock();
    assert.equal(getState().notice, "invalid passphrase");
    assert.equal(getState().noticeKind, "error");
    assert.equal(getState().passphrase, "not the passphrase");
    assert.equal(getState().workspace.unlocked, false);
  });

  test("lock forgets project data and unlock brings the list back", async () => {
    const folder = project({ ".env": "A=1\n" });
    await workspaceWith(folder);
    setState({ revealedValues: { x: "secret" }, revealedExpirations: { x: 1 }, editingEntry: { id: "x", value: "v" } });
    await lock();
    const locked = getState();
    assert.equal(locked.workspace.unlocked, false);
    assert.equal(locked.workspace.initialized, true);
    assert.deepEqual(locked.projects, []);
    assert.equal(locked.detail, null);
    assert.equal(locked.selectedProjectId, null);
    assert.equal(locked.editingEntry, null);
    assert.deepEqual(locked.revealedValues, {});
    assert.deepEqual(locked.revealedExpirations, {});
    assert.equal(locked.notice, "Workspace locked.");

    setPassphrase(PASSPHRASE);
    await unlock();
    await lastDetailLoad;
    assert.equal(getState().passphrase, "");
    assert.equal(getState().projects.length, 1);
    assert.equal(getState().notice, "Workspace unlocked.");
    assert.ok(getState().detail);
  });

  test("a drop on the unlock screen with the existing passphrase unlocks and imports", async () => {
    const folder = project({ ".env": "A=1\n" }, "one");
    const other = project({ ".env": "B=1\n" }, "two");
    await workspaceWith(folder);
    await lock();
    emitShellEvent("mirovan://drag-drop", { paths: [other.root], position: { x: 0, y: 0 } });
    await lastDrop;
    assert.ok(getState().pendingImportTarget);
    await createWorkspaceAndImport("wrong passphrase");
    assert.equal(getState().notice, "invalid passphrase");
    await createWorkspaceAndImport(PASSPHRASE);
    await lastDetailLoad;
    assert.equal(getState().workspace.unlocked, true);
    assert.deepEqual(getState().projects.map((p) => p.name).sort(), ["one", "two"]);
  });
});

describe("project list", () => {
  test("deleting a project that is not open moves the selection to the first other one", async () => {
    const a = project({ ".env": "A=1\n" }, "alpha");
    const b = project({ ".env": "B=1\n" }, "beta");
    await workspaceWith(a);
    await handleImportTarget({ path: b.root, kind: "folder" });
    await lastDetailLoad;
    const [first, second] = getState().projects;
    setState({ selectedProjectId: second.id });
    await lastDetailLoad;
    // Delete the first listed project while the second is open.
    await deleteProject(first.id);
    await lastDetailLoad;
    assert.deepEqual(getState().projects.map((p) => p.id), [second.id]);
    assert.equal(getState().selectedProjectId, second.id);
    assert.equal(getState().detail?.project.id, second.id);
    assert.equal(getState().notice, "Project deleted from Mirovan.");
    assert.equal(getState().noticeKind, "success");
  });

  test("deleting the only project leaves nothing selected", async () => {
    const a = project({ ".env": "A=1\n" });
    await workspaceWith(a);
    await deleteProject(getState().projects[0].id);
    await lastDetailLoad;
    assert.deepEqual(getState().projects, []);
    assert.equal(getState().selectedProjectId, null);
    assert.equal(getState().detail, null);
    assert.equal(getState().notice, "Project deleted from Mirovan.");
  });
});

describe("key search", () => {
  test("a blank query empties the results without a call; a real one finds keys", async () => {
    const a = project({ ".env": "DATABASE_URL=x\nAPI_KEY=\n" });
    await workspaceWith(a);
    await globalSearch("API");
    assert.deepEqual(getState().globalSearchResults.map((r) => [r.key_name, r.status]), [["API_KEY", "empty"]]);
    const before = core.calls.filter((call) => call.cmd === "search_env_keys").length;
    await globalSearch("   ");
    assert.deepEqual(getState().globalSearchResults, []);
    assert.equal(core.calls.filter((call) => call.cmd === "search_env_keys").length, before);
  });

  test("choosing a result opens its project, file and key", async () => {
    const a = project({ ".env": "A=1\n" }, "alpha");
    const b = project({ ".env.example": "X=\n", ".env": "TOKEN=1\n" }, "beta");
    await workspaceWith(a);
    await handleImportTarget({ path: b.root, kind: "folder" });
    await lastDetailLoad;
    setState({ selectedProjectId: getState().projects.find((p) => p.name === "alpha")!.id });
    await lastDetailLoad;
    await globalSearch("TOKEN");
    const [hit] = getState().globalSearchResults;
    await focusSearchResult(hit);
    await lastDetailLoad;
    assert.equal(selectedProject()?.name, "beta");
    assert.equal(activeEnvFile()?.relative_path, ".env");
    assert.equal(getState().envFilter, "TOKEN");
    assert.deepEqual(getState().globalSearchResults, []);
  });
});

describe("changes on disk", () => {
  test("a file changed outside the application is rescanned and reloaded with a notice", async () => {
    const a = project({ ".env": "A=1\n" });
    await workspaceWith(a);
    const keysBefore = getState().detail!.env_files[0].entries.length;
    a.write(".env", "A=1\nB=2\n");
    await waitFor(() => getState().noticeKind === "info", "the reload notice");
    assert.equal(getState().notice, "Project files changed on disk — reloaded.");
    assert.equal(getState().detail!.env_files[0].entries.length, keysBefore + 1);
  });

  test("an external change during an edit drops the edit with an error notice", async () => {
    const a = project({ ".env": "A=1\n" });
    await workspaceWith(a);
    const entry = getState().detail!.env_files[0].entries[0];
    setState({ editingEntry: { id: entry.id, value: "draft" } });
    a.write(".env", "A=2\n");
    await waitFor(() => getState().noticeKind === "error", "the edit-reset notice");
    assert.equal(getState().notice, "External change detected while editing. Local edit reset to latest file content.");
    assert.equal(getState().editingEntry, null);
  });

  test("an outside change drops the revealed value; Edit then fetches the file's value and a save keeps the rest", async () => {
    const a = project({ ".env": "API_KEY=old-secret\nOTHER=1\n" });
    await workspaceWith(a);
    const id = getState().detail!.env_files[0].entries.find((entry) => entry.key_name === "API_KEY")!.id;
    await reveal(id);
    assert.equal(getState().revealedValues[id], "old-secret");
    a.write(".env", "API_KEY=rotated-secret\nOTHER=2\n");
    await waitFor(() => getState().noticeKind === "info", "the reload notice");
    assert.equal(id in getState().revealedValues, false, "the old value is gone");
    assert.equal(id in getState().revealedExpirations, false);

    const reveals = core.calls.filter((call) => call.cmd === "reveal_env_value").length;
    await startEdit(id);
    assert.equal(core.calls.filter((call) => call.cmd === "reveal_env_value").length, reveals + 1, "Edit asks the core");
    assert.deepEqual(getState().editingEntry, { id, value: "rotated-secret" });
    setState({ editingEntry: { id, value: "typed" } });
    assert.equal(await saveEdit(), true);
    assert.equal(readFileSync(join(a.root, ".env"), "utf8"), "API_KEY=typed\nOTHER=2\n");
  });

  test("a file that stops being UTF-8 is listed as not read with its stored copy, and its revealed value goes", async () => {
    const a = project({ ".env": "API_KEY=first-secret\n", ".env.local": "B=1\n" });
    await workspaceWith(a);
    const envFile = () => getState().detail!.env_files.find((file) => file.relative_path === ".env")!;
    const id = envFile().entries[0].id;
    await reveal(id);
    assert.equal(getState().revealedValues[id], "first-secret");
    writeFileSync(join(a.root, ".env"), Buffer.from("API_KEY=\xff\n", "latin1"));
    await waitFor(() => notReadReason(envFile()) !== null, "the file listed as not read");
    assert.equal(notReadReason(envFile()), "Env file is not valid UTF-8 and was not read");
    assert.deepEqual(envFile().entries.map((entry) => entry.id), [id], "the stored copy stays");
    assert.equal(id in getState().revealedValues, false, "a value shown from before the change goes");
    assert.deepEqual(syncState(sortedEnvFiles(), getState().scanFailure, false), { kind: "notRead", count: 1 });
    assert.equal(await commands.revealEnvValue(id), "first-secret", "the stored copy can still be revealed");
  });

  test("a project whose folder is gone says so from its opening until a rescan finds the folder again", async () => {
    const a = project({ ".env": "A=1\n" });
    await workspaceWith(a);
    await lock();
    renameSync(a.root, `${a.root}-away`);
    setPassphrase(PASSPHRASE);
    await unlock();
    await lastDetailLoad;
    assert.ok(getState().detail, "the stored detail shows");
    assert.equal(getState().scanFailure, FOLDER_MISSING_ERROR);
    assert.equal(syncState(sortedEnvFiles(), getState().scanFailure, false).kind, "folderMissing");
    await rescanProject();
    assert.equal(getState().scanFailure, FOLDER_MISSING_ERROR, "a rescan that fails again changes nothing");

    renameSync(`${a.root}-away`, a.root);
    await rescanProject();
    assert.equal(getState().scanFailure, null);
    assert.equal(syncState(sortedEnvFiles(), getState().scanFailure, false).kind, "synced");
  });

  test("covering a file in .gitignore takes its warning away without a rescan by hand", async () => {
    const a = project({ ".env": "A=1\n" });
    await workspaceWith(a);
    const uncovered = () => getState().detail!.git.filter((finding) => finding.finding_type === "not_ignored").length;
    assert.equal(uncovered(), 1);
    a.write(".gitignore", ".env\n");
    await waitFor(() => uncovered() === 0, "the reloaded git findings");
    assert.equal(getState().detail!.env_files[0].entries.length, 1);
  });

  test("a write by the application itself is rescanned but reloads nothing and says nothing", async () => {
    const a = project({ ".env": "A=1\n" });
    await workspaceWith(a);
    const entry = getState().detail!.env_files[0].entries[0];
    const written = await commands.updateEnvValue(entry.id, "2");
    setState({ detail: written });
    clearNotice();
    await waitFor(() => core.calls.some((call) => call.cmd === "rescan_project"), "the rescan after the event");
    await lastProjectChange;
    const rescanAt = core.calls.findIndex((call) => call.cmd === "rescan_project");
    assert.equal(core.calls.slice(rescanAt).some((call) => call.cmd === "get_project_detail"), false);
    assert.equal(getState().notice, "");
    assert.equal(getState().detail, written);
  });

  test("an event for a project that is not open changes nothing", async () => {
    const a = project({ ".env": "A=1\n" });
    await workspaceWith(a);
    const before = core.calls.length;
    emitShellEvent("project-changed", { project_id: "00000000-0000-4000-8000-000000000000" });
    await core.idle();
    assert.equal(core.calls.filter((call, i) => i >= before && call.cmd === "rescan_project").length, 0);
  });
});
