// The state's own actions: workspace, imports, project list, selection, key search, drag and drop
// and the reaction to changes on disk.
import { invoke, listen } from "../client/bridge";
import { commands } from "../client/commands";
import { t } from "../i18n/i18n";
import { reportError } from "../monitoring/monitoring";
import { trackEvent } from "../monitoring/analytics";
import { sortEnvFilesByMode } from "../project/envModes";
import type {
  ImportResult, ImportSource, ImportTarget, KeySearchResult, PreparedImportTarget, ProjectDetail,
  RescanResult,
} from "../types";
import {
  clearNotice, endPendingWrite, forgotten, getState, openProjectScope, reorderOutdated, runCommand, setState, showNotice,
  subscribe, type AppState, type EditingEntry,
} from "./store";

export { clearNotice };

export const TEXTS = {
  unlocked: t("state.unlocked"),
  locked: t("state.locked"),
  alreadyImported: t("state.alreadyImported"),
  imported: t("state.imported"),
  workspaceCreated: t("state.workspaceCreated"),
  chooseTargetFirst: t("state.chooseTargetFirst"),
  projectDeleted: t("state.projectDeleted"),
  externalChangeWhileEditing: t("state.externalChangeWhileEditing"),
  externalChangeWhileReordering: t("state.externalChangeWhileReordering"),
  filesChanged: t("state.filesChanged"),
} as const;

const FOLDER_PICKER = { directory: true, multiple: false, recursive: true, title: t("state.folderPicker") };
const FILE_PICKER = { multiple: false, title: t("state.filePicker") };

function sourceOf(target: ImportTarget): ImportSource {
  if (target.kind === "auto") return "drag_drop";
  return target.kind === "env_file" ? "env_file" : "folder";
}

// Setters offered to the screens.

export function setPassphrase(passphrase: string): void {
  setState({ passphrase });
}
export function setSelectedProjectId(selectedProjectId: string | null): void {
  setState({ selectedProjectId });
}
export function setSelectedEnvFileId(selectedEnvFileId: string | null): void {
  setState({ selectedEnvFileId });
}
export function setEnvFilter(envFilter: string): void {
  setState({ envFilter });
}
export function setPendingImportTarget(pendingImportTarget: PreparedImportTarget | null): void {
  setState({ pendingImportTarget });
}
export function setEditingEntry(editingEntry: EditingEntry | null): void {
  setState({ editingEntry });
}

// Workspace.

export async function unlock(): Promise<void> {
  const outcome = await runCommand(() => commands.unlockWorkspace(getState().passphrase), { successText: TEXTS.unlocked });
  if (!outcome.ok) return;
  setState({ workspace: outcome.value });
  await refreshProjects(true);
}

export async function lock(): Promise<void> {
  const outcome = await runCommand(() => commands.lockWorkspace(), { successText: TEXTS.locked });
  if (!outcome.ok) return;
  // Everything that came from the projects goes with the key.
  setState({ ...forgotten("workspace"), workspace: outcome.value });
}

// Project list.

export async function refreshProjects(keepNotice = false): Promise<void> {
  const outcome = await runCommand(() => commands.listProjects(), { keepNotice });
  if (!outcome.ok) return;
  const projects = outcome.value;
  const current = getState().selectedProjectId;
  const stays = current !== null && projects.some((project) => project.id === current);
  setState({ projects, selectedProjectId: stays ? current : projects[0]?.id ?? null });
}

export async function deleteProject(projectId: string): Promise<void> {
  const nextSelection = getState().projects.find((project) => project.id !== projectId)?.id ?? null;
  const outcome = await runCommand(() => commands.deleteProject(projectId), { successText: TEXTS.projectDeleted });
  if (!outcome.ok) return;
  const wasOpen = getState().selectedProjectId;
  setState({
    ...forgotten("project"),
    detailLoading: nextSelection !== null,
    projects: getState().projects.filter((project) => project.id !== projectId),
    selectedProjectId: nextSelection,
  });
  // The open project may stay selected when another one was deleted; its detail was dropped
  // above and must come back even though the selection did not change.
  if (nextSelection !== null && nextSelection === wasOpen) lastDetailLoad = openDetail(nextSelection);
  await refreshProjects(true);
}

// Imports.

async function finishImport(result: ImportResult, text: string): Promise<void> {
  const listed = await runCommand(() => commands.listProjects());
  const detail = result.detail;
  const focused = result.focused_env_file_id ?? sortEnvFilesByMode(detail.env_files)[0]?.id ?? null;
  let opening: Partial<AppState>;
  if (!result.was_existing) {
    // A new project was scanned just now: its detail shows at once.
    opening = { selectedProjectId: detail.project.id, detail, selectedEnvFileId: focused };
  } else if (getState().selectedProjectId !== detail.project.id) {
    // A project imported before holds what was on disk then: it opens as any other does.
    opening = { selectedProjectId: detail.project.id, selectedEnvFileId: focused };
  } else {
    opening = { selectedEnvFileId: focused };
  }
  // The list and the opened project in one change: neither shows without the other, and a list
  // with nothing selected yet opens no other project first.
  setState(listed.ok ? { projects: listed.value, ...opening } : opening);
  showNotice("success", text);
}

export async function handleImportTarget(target: ImportTarget): Promise<void> {
  const prepared = await runCommand(() => commands.prepareImportTarget(target));
  if (!prepared.ok) return;
  const source = sourceOf(target);
  if (!getState().workspace.unlocked) {
    setState({ pendingImportTarget: prepared.value, pendingImportSource: source });
    return;
  }
  const imported = await runCommand(() => commands.importTarget(prepared.value.target));
  if (!imported.ok) return;
  void trackEvent({ name: "project_imported", import_source: source, was_existing: imported.value.was_existing ? "yes" : "no" });
  await finishImport(imported.value, imported.value.was_existing ? TEXTS.alreadyImported : TEXTS.imported);
}

export async function createWorkspaceAndImport(passphrase: string): Promise<void> {
  const pending = getState().pendingImportTarget;
  if (!pending) {
    showNotice("error", TEXTS.chooseTargetFirst);
    return;
  }
  const source = getState().pendingImportSource;
  const outcome = await runCommand(() => commands.createWorkspaceAndImport(pending.target, passphrase, false), {
    successText: TEXTS.workspaceCreated,
  });
  if (!outcome.ok) {
    await followWorkspaceAfterFailedCreate();
    return;
  }
  void trackEvent({ name: "workspace_initialized", import_source: source });
  setState({ pendingImportTarget: null, workspace: { initialized: true, unlocked: true, trusted_device: false } });
  await finishImport(outcome.value, outcome.value.was_existing ? TEXTS.alreadyImported : TEXTS.workspaceCreated);
}

/**
 * A failed create may still have made the workspace (the import failed after it), or found one
 * made since the page looked: the page asks again, so it never offers to create one that exists.
 * Unlocked, there is nothing left for the dialog to do; its error stays in the notice.
 */
async function followWorkspaceAfterFailedCreate(): Promise<void> {
  let workspace;
  try {
    workspace = await commands.workspaceStatus();
  } catch {
    return;
  }
  if (!workspace.unlocked) {
    setState({ workspace });
    return;
  }
  setState({ workspace, pendingImportTarget: null });
  await refreshProjects(true);
}

async function pick(options: Record<string, unknown>): Promise<string | null> {
  try {
    const chosen = await invoke<unknown>("plugin:dialog|open", { options });
    return typeof chosen === "string" ? chosen : null;
  } catch (failure) {
    const text = typeof failure === "string" ? failure : failure instanceof Error ? failure.message : String(failure);
    reportError(new Error(text), "ipc.plugin:dialog|open");
    showNotice("error", text);
    return null;
  }
}

export async function openProjectFolder(): Promise<void> {
  const path = await pick(FOLDER_PICKER);
  if (path !== null) await handleImportTarget({ path, kind: "folder" });
}

export async function openEnvFile(): Promise<void> {
  const path = await pick(FILE_PICKER);
  if (path !== null) await handleImportTarget({ path, kind: "env_file" });
}

// Key search.

export async function globalSearch(query: string): Promise<void> {
  if (query.trim() === "") {
    setState({ globalSearchResults: [] });
    return;
  }
  const outcome = await runCommand(() => commands.searchEnvKeys(query), { keepNotice: true });
  if (outcome.ok) setState({ globalSearchResults: outcome.value });
}

/**
 * Shows the result's file and key. Another project opens as any opening does, from what is on
 * disk; the open one is loaded again.
 */
export async function focusSearchResult(result: KeySearchResult): Promise<void> {
  const focus = { selectedEnvFileId: result.env_file_id, envFilter: result.key_name, globalSearchResults: [] };
  if (result.project_id !== getState().selectedProjectId) {
    setState({ selectedProjectId: result.project_id, ...focus });
    await lastDetailLoad;
    return;
  }
  const outcome = await runCommand(() => commands.getProjectDetail(result.project_id), {
    keepNotice: true,
    scope: openProjectScope(),
  });
  if (outcome.ok) setState({ detail: outcome.value, ...focus });
}

// Reactions to the selection: detail load and the watch on the project's files.

let unlistenProjectChanged: (() => void) | null = null;

function changedFiles(rescan: RescanResult): boolean {
  return rescan.added.length > 0 || rescan.modified.length > 0 || rescan.removed.length > 0;
}

/**
 * Shows the selected project's detail as its files are on disk now. The detail is asked for first,
 * which points the core's watch at the project, then a rescan catches what changed while it was
 * closed (stored only when something did, a .gitignore or git's index included); the first detail
 * shown is the rescanned one. A detail just scanned by an import needs no rescan.
 */
async function openDetail(projectId: string, scanned = false): Promise<void> {
  const scope = openProjectScope();
  const load = () => runCommand(() => commands.getProjectDetail(projectId), { keepNotice: true, scope });
  let loaded = await load();
  let scanFailure: string | null = null;
  if (loaded.ok && !scanned) {
    // A project unchanged since its last scan is only read: resealing a monorepo's every value
    // on each open would cost seconds before the first paint.
    // A failed check is said by the dashboard's folder banner, for as long as it is shown, not by
    // a notice of the core's text beside it.
    const rescan = await runCommand(() => commands.rescanProjectIfChanged(projectId), {
      keepNotice: true,
      scope,
      errorText: () => null,
    });
    if (rescan.ok && (changedFiles(rescan.value) || rescan.value.stored)) loaded = await load();
    if (!rescan.ok) scanFailure = rescan.error.message;
  }
  if (!scope()) return;
  if (loaded.ok) setState({ detail: loaded.value, scanFailure });
  else setState({ detailLoading: false });
}

/**
 * A change on disk in the open project: a rescan, and a new detail when files changed. The new
 * detail ends only an edit, or a reorder waiting for its confirmation, of a file that changed, and
 * says so. Failures show nothing (the client reports them), but a detail that cannot be reloaded
 * after a change takes the plaintext and the waiting reorder with it: none of it can be vouched
 * for, and an edit saved now would pass the core's check with a value from before the change.
 */
async function onProjectChanged(projectId: string, gitignoreChanged = false): Promise<void> {
  const scope = openProjectScope();
  const editingAtArrival = getState().editingEntry;
  let rescan: RescanResult;
  try {
    rescan = await commands.rescanProject(projectId);
  } catch (failure) {
    // The folder went, or cannot be read: what is shown is the stored copy, and the page says so.
    if (scope()) setState({ scanFailure: failure instanceof Error ? failure.message : String(failure) });
    return;
  }
  // Asking for the detail of a project no longer open would also move the core's watch back to it.
  if (!scope()) return;
  if (getState().scanFailure !== null) setState({ scanFailure: null });
  if (!changedFiles(rescan)) {
    // A .gitignore edit changes the git findings alone. The page's own writes need nothing: each
    // reply carries the project's findings as the files now are.
    if (gitignoreChanged) await reloadDetail(projectId, scope);
    return;
  }
  let detail: ProjectDetail;
  try {
    detail = await commands.getProjectDetail(projectId);
  } catch {
    if (!scope()) return;
    const reordering = getState().pendingWrite?.kind === "reorder";
    setState({ revealedValues: {}, revealedExpirations: {}, editingEntry: null });
    if (reordering) endPendingWrite();
    if (reordering) showNotice("error", TEXTS.externalChangeWhileReordering);
    else if (editingAtArrival) showNotice("error", TEXTS.externalChangeWhileEditing);
    return;
  }
  if (!scope()) return;
  // The reorder asked now, whose dialog the user is looking at; the store ends it with the detail.
  const pending = getState().pendingWrite;
  const reorderEnds = pending?.kind === "reorder" && reorderOutdated(pending, detail);
  setState({ detail });
  if (reorderEnds) {
    showNotice("error", TEXTS.externalChangeWhileReordering);
  } else if (editingAtArrival && getState().editingEntry?.id !== editingAtArrival.id) {
    showNotice("error", TEXTS.externalChangeWhileEditing);
  } else {
    showNotice("info", TEXTS.filesChanged);
  }
}

/** Loads the detail again, quietly: a failure is reported by the client and the detail shown stays. */
async function reloadDetail(projectId: string, scope: () => boolean): Promise<void> {
  try {
    const detail = await commands.getProjectDetail(projectId);
    if (scope()) setState({ detail });
  } catch {
    // The client reported it.
  }
}

/** Wait for the calls started by the last "project-changed" event (tests). */
export let lastProjectChange: Promise<void> = Promise.resolve();
/** Wait for the last automatic detail load (tests). */
export let lastDetailLoad: Promise<void> = Promise.resolve();

function watchSelection(projectId: string | null): void {
  if (unlistenProjectChanged) {
    unlistenProjectChanged();
    unlistenProjectChanged = null;
  }
  if (projectId === null) return;
  unlistenProjectChanged = listen<{ project_id?: string; gitignore_changed?: boolean }>("project-changed", (payload) => {
    if (payload && payload.project_id === getState().selectedProjectId && payload.project_id === projectId) {
      lastProjectChange = onProjectChanged(projectId, payload.gitignore_changed === true);
    }
  });
}

subscribe((next, previous) => {
  if (next.selectedProjectId === previous.selectedProjectId) return;
  watchSelection(next.selectedProjectId);
  if (next.selectedProjectId === null) return;
  // The store forgets the previous project's detail on a new selection, so a detail here came
  // with the selection: an import's, scanned just now.
  lastDetailLoad = openDetail(next.selectedProjectId, next.detail !== null);
});

// Drag and drop over the window.

interface DragPayload {
  paths?: string[];
}

function subscribeDragAndDrop(): () => void {
  const unlisteners = [
    listen("mirovan://drag-enter", () => setState({ dragActive: true })),
    listen("mirovan://drag-over", () => setState({ dragActive: true })),
    listen<DragPayload | null>("mirovan://drag-drop", (payload) => {
      setState({ dragActive: false });
      const first = payload?.paths?.[0];
      if (typeof first === "string") lastDrop = handleImportTarget({ path: first, kind: "auto" });
    }),
    listen("mirovan://drag-leave", () => setState({ dragActive: false })),
  ];
  return () => unlisteners.forEach((unlisten) => unlisten());
}

/** Wait for the import started by the last drop (tests). */
export let lastDrop: Promise<void> = Promise.resolve();

/** Once when the page is first shown. Returns a function that drops the subscriptions (tests). */
export async function start(): Promise<() => void> {
  const outcome = await runCommand(() => commands.workspaceStatus());
  if (outcome.ok) {
    setState({ workspace: outcome.value });
    if (!outcome.value.initialized && !getState().onboardingSent) {
      setState({ onboardingSent: true });
      void trackEvent({ name: "onboarding_started" });
    }
    if (outcome.value.unlocked) await refreshProjects();
  }
  // Only now: a drop judged against the not-yet-known status would ask for a new workspace.
  const stopDragAndDrop = subscribeDragAndDrop();
  return () => {
    stopDragAndDrop();
    watchSelection(null);
  };
}

/** A fresh page load as far as this module is concerned (tests); the rest is the store's reset. */
export function resetActionsForTest(): void {
  watchSelection(null);
}
