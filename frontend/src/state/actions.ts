// The state's own actions: workspace, imports, project list, selection, key search, drag and drop
// and the reaction to changes on disk.
import { invoke, listen } from "../client/bridge";
import { commands } from "../client/commands";
import { t } from "../i18n/i18n";
import { reportError } from "../monitoring/monitoring";
import { trackEvent } from "../monitoring/analytics";
import { sortEnvFilesByMode } from "../project/envModes";
import type { ImportResult, ImportSource, ImportTarget, KeySearchResult, PreparedImportTarget } from "../types";
import {
  clearNotice, getState, runCommand, setState, showNotice, subscribe,
  type EditingEntry,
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
  filesChanged: t("state.filesChanged"),
} as const;

const FOLDER_PICKER = { directory: true, multiple: false, recursive: true, title: t("state.folderPicker") };
const FILE_PICKER = { multiple: false, title: t("state.filePicker") };

let pendingImportSource: ImportSource = "folder";
let onboardingSent = false;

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
  setState({ workspace: outcome.value, passphrase: "" });
  await refreshProjects(true);
}

export async function lock(): Promise<void> {
  const outcome = await runCommand(() => commands.lockWorkspace(), { successText: TEXTS.locked });
  if (!outcome.ok) return;
  // Everything that came from the projects goes with the key.
  setState({
    workspace: outcome.value,
    detail: null,
    selectedProjectId: null,
    editingEntry: null,
    envFilter: "",
    projects: [],
    revealedValues: {},
    revealedExpirations: {},
    globalSearchResults: [],
    compareMatrix: null,
  });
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
    projects: getState().projects.filter((project) => project.id !== projectId),
    selectedProjectId: nextSelection,
    detail: null,
    selectedEnvFileId: null,
    revealedValues: {},
    revealedExpirations: {},
    editingEntry: null,
  });
  // The open project may stay selected when another one was deleted; its detail was dropped
  // above and must come back even though the selection did not change.
  if (nextSelection !== null && nextSelection === wasOpen) lastDetailLoad = loadDetail(nextSelection);
  await refreshProjects(true);
}

// Imports.

async function finishImport(result: ImportResult, text: string): Promise<void> {
  await refreshProjects(false);
  const detail = result.detail;
  const focused = result.focused_env_file_id;
  const first = sortEnvFilesByMode(detail.env_files)[0]?.id ?? null;
  setState({ selectedProjectId: detail.project.id, detail, selectedEnvFileId: focused ?? first });
  showNotice("success", text);
}

export async function handleImportTarget(target: ImportTarget): Promise<void> {
  const prepared = await runCommand(() => commands.prepareImportTarget(target));
  if (!prepared.ok) return;
  const source = sourceOf(target);
  if (!getState().workspace.unlocked) {
    pendingImportSource = source;
    setState({ pendingImportTarget: prepared.value });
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
  const source = pendingImportSource;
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

export async function focusSearchResult(result: KeySearchResult): Promise<void> {
  const outcome = await runCommand(() => commands.getProjectDetail(result.project_id), { keepNotice: true });
  if (!outcome.ok) return;
  setState({
    selectedProjectId: result.project_id,
    detail: outcome.value,
    selectedEnvFileId: result.env_file_id,
    envFilter: result.key_name,
    globalSearchResults: [],
  });
}

// Reactions to the selection: detail load and the watch on the project's files.

let unlistenProjectChanged: (() => void) | null = null;

async function loadDetail(projectId: string): Promise<void> {
  const outcome = await runCommand(() => commands.getProjectDetail(projectId), { keepNotice: true });
  // A slower reply for a project that is no longer open must not replace the open one's detail.
  if (outcome.ok && getState().selectedProjectId === projectId) setState({ detail: outcome.value });
}

async function onProjectChanged(projectId: string): Promise<void> {
  const editingAtArrival = getState().editingEntry;
  let changed: boolean;
  try {
    const rescan = await commands.rescanProject(projectId);
    changed = rescan.added.length > 0 || rescan.modified.length > 0 || rescan.removed.length > 0;
    if (!changed) return;
    const detail = await commands.getProjectDetail(projectId);
    if (getState().selectedProjectId !== projectId) return;
    setState({ detail });
  } catch {
    // The client has reported it; the screen stays as it was.
    return;
  }
  if (editingAtArrival) {
    setState({ editingEntry: null });
    showNotice("error", TEXTS.externalChangeWhileEditing);
  } else {
    showNotice("info", TEXTS.filesChanged);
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
  unlistenProjectChanged = listen<{ project_id?: string }>("project-changed", (payload) => {
    if (payload && payload.project_id === getState().selectedProjectId && payload.project_id === projectId) {
      lastProjectChange = onProjectChanged(projectId);
    }
  });
}

subscribe((next, previous) => {
  if (next.selectedProjectId === previous.selectedProjectId) return;
  watchSelection(next.selectedProjectId);
  if (next.selectedProjectId === null) {
    if (next.detail !== null) setState({ detail: null });
    return;
  }
  lastDetailLoad = loadDetail(next.selectedProjectId);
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
    if (!outcome.value.initialized && !onboardingSent) {
      onboardingSent = true;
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

/** A fresh page load as far as this module is concerned (tests). */
export function resetActionsForTest(): void {
  onboardingSent = false;
  pendingImportSource = "folder";
  watchSelection(null);
}
