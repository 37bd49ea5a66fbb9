// Actions of the open project: revealing and editing values, adding, deleting and reordering
// entries, the file tools, comparisons and "Rescan Disk". Every write is first asked (askWrite)
// and carried out on its confirmation (runPendingWrite); each replaces the detail with the core's
// reply, so the screen always shows what the core stored.
import { commands } from "../client/commands";
import { t } from "../i18n/i18n";
import { trackEvent } from "../monitoring/analytics";
import { folderProblemText } from "../project/fileState";
import { missingKeysText, type PendingToolAction } from "../project/fileTools";
import { REVEAL_MS } from "../project/keyRules";
import { createdPath } from "../project/paths";
import { deleteRequest, editRequest, reorderRequest, type PendingOf, type PendingWrite } from "../project/requests";
import type { MaskedEnvEntry, ProjectDetail, ReorderItem } from "../types";
import { refreshProjects, setEditingEntry } from "./actions";
import {
  activeEnvFile, askWrite, endPendingWrite, getState, openProjectScope, runCommand, setState, showNotice, subscribe,
} from "./store";

// One hide timer per value revealed with an expiry. Values fetched for editing have none.
const hideTimers = new Map<string, ReturnType<typeof setTimeout>>();

function cancelHideTimer(entryId: string): void {
  const timer = hideTimers.get(entryId);
  if (timer !== undefined) clearTimeout(timer);
  hideTimers.delete(entryId);
}

function cancelAllHideTimers(): void {
  for (const timer of hideTimers.values()) clearTimeout(timer);
  hideTimers.clear();
}

// Whatever drops a revealed value from the state (lock, another project, a changed file) drops
// its timer too.
subscribe((next, previous) => {
  if (next.revealedExpirations === previous.revealedExpirations) return;
  for (const entryId of Array.from(hideTimers.keys())) {
    if (!(entryId in next.revealedExpirations)) cancelHideTimer(entryId);
  }
});

// A value fetched for an edit has no timer while the edit is open; once the edit ends unsaved
// (cancelled, replaced by another, or ended by a change on disk), the value still shown hides
// like any revealed one, so no plaintext stays on screen without one.
subscribe((next, previous) => {
  const ended = previous.editingEntry?.id;
  if (ended === undefined || next.editingEntry?.id === ended) return;
  if (ended in next.revealedValues && !(ended in next.revealedExpirations)) startHideTimer(ended);
});

function startHideTimer(entryId: string): void {
  cancelHideTimer(entryId);
  setState({ revealedExpirations: { ...getState().revealedExpirations, [entryId]: Date.now() + REVEAL_MS } });
  hideTimers.set(
    entryId,
    setTimeout(() => {
      hideTimers.delete(entryId);
      hide(entryId);
    }, REVEAL_MS),
  );
}

/**
 * Whether the entry is one of the open project's. A table still drawn for the project that was
 * open before (the next one's detail is loading) starts nothing.
 */
function inOpenProject(entryId: string): boolean {
  const s = getState();
  const detail = s.detail;
  if (!detail || detail.project.id !== s.selectedProjectId) return false;
  return detail.env_files.some((file) => file.entries.some((entry) => entry.id === entryId));
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  const next = { ...map };
  delete next[key];
  return next;
}

/** Hides one revealed value at once. */
export function hide(entryId: string): void {
  cancelHideTimer(entryId);
  const s = getState();
  if (!(entryId in s.revealedValues) && !(entryId in s.revealedExpirations)) return;
  setState({ revealedValues: without(s.revealedValues, entryId), revealedExpirations: without(s.revealedExpirations, entryId) });
}

function hideAll(): void {
  cancelAllHideTimers();
  setState({ revealedValues: {}, revealedExpirations: {} });
}

/** The reveal toggle: hides a revealed value, else fetches it and shows it for 12 seconds. */
export async function reveal(entryId: string): Promise<void> {
  if (entryId in getState().revealedValues) {
    hide(entryId);
    return;
  }
  if (!inOpenProject(entryId)) return;
  const outcome = await runCommand(() => commands.revealEnvValue(entryId), { scope: openProjectScope() });
  if (!outcome.ok) return;
  setState({ revealedValues: { ...getState().revealedValues, [entryId]: outcome.value } });
  startHideTimer(entryId);
}

/**
 * Opens the edit of one entry with its value, fetching it when it is not revealed (it then stays
 * shown without expiry). Replaces any other edit, unsaved.
 */
export async function startEdit(entryId: string): Promise<void> {
  const known = getState().revealedValues;
  if (entryId in known) {
    setState({ editingEntry: { id: entryId, value: known[entryId] } });
    return;
  }
  if (!inOpenProject(entryId)) return;
  const outcome = await runCommand(() => commands.revealEnvValue(entryId), { scope: openProjectScope() });
  if (!outcome.ok) return;
  const s = getState();
  cancelHideTimer(entryId);
  setState({
    revealedValues: { ...s.revealedValues, [entryId]: outcome.value },
    revealedExpirations: without(s.revealedExpirations, entryId),
    editingEntry: { id: entryId, value: outcome.value },
  });
}

/** Ends the edit without saving; a value fetched for it hides after the usual time. */
export function cancelEdit(): void {
  setState({ editingEntry: null });
}

/** The open edit's box changed. */
export function editInput(value: string): void {
  const editing = getState().editingEntry;
  if (editing) setEditingEntry({ id: editing.id, value });
}

// Asking for the writes of the key table: each opens its confirmation.

/** Asks to save the open edit's current value. */
export function askSaveEdit(): void {
  const request = editRequest(activeEnvFile(), getState().editingEntry);
  if (request) askWrite({ kind: "edit", ...request });
}

/** Asks to delete an entry of the active env file. */
export function askDelete(entry: MaskedEnvEntry): void {
  askWrite({ kind: "delete", ...deleteRequest(activeEnvFile(), entry) });
}

/** Asks to put the dragged entry in the place of the target entry; a drop on itself asks nothing. */
export function askReorder(draggedId: string, targetId: string): void {
  const request = reorderRequest(activeEnvFile(), draggedId, targetId);
  if (request) askWrite({ kind: "reorder", ...request });
}

async function afterEntryWrite(action: "update" | "add" | "delete"): Promise<void> {
  void trackEvent({ name: "env_entry_changed", action });
  await refreshProjects(true);
}

/** Saves the open edit's current value. True when the core stored it. */
export async function saveEdit(): Promise<boolean> {
  const editing = getState().editingEntry;
  if (!editing) return false;
  const outcome = await runCommand(() => commands.updateEnvValue(editing.id, editing.value), {
    successText: t("project.notice.valueSaved"),
    scope: openProjectScope(),
  });
  if (!outcome.ok) return false;
  cancelAllHideTimers();
  setState({ detail: outcome.value, editingEntry: null, revealedValues: {}, revealedExpirations: {} });
  await afterEntryWrite("update");
  return true;
}

export async function addEntry(envFileId: string, keyName: string, value: string): Promise<boolean> {
  const outcome = await runCommand(() => commands.addEnvEntry(envFileId, keyName, value), {
    successText: t("project.notice.keyAdded", { key: keyName }),
    scope: openProjectScope(),
  });
  if (!outcome.ok) return false;
  setState({ detail: outcome.value });
  await afterEntryWrite("add");
  return true;
}

export async function deleteEntry(entryId: string): Promise<boolean> {
  const outcome = await runCommand(() => commands.deleteEnvEntry(entryId), {
    successText: t("project.notice.keyDeleted"),
    scope: openProjectScope(),
  });
  if (!outcome.ok) return false;
  cancelHideTimer(entryId);
  const s = getState();
  // An edit of the deleted entry has nothing left to save.
  const editingEntry = s.editingEntry?.id === entryId ? null : s.editingEntry;
  setState({
    detail: outcome.value,
    editingEntry,
    revealedValues: without(s.revealedValues, entryId),
    revealedExpirations: without(s.revealedExpirations, entryId),
  });
  await afterEntryWrite("delete");
  return true;
}

/**
 * Sends the order. "Keys reordered." is said only when the file's entries now stand in the order
 * asked for; otherwise the reply says what the file holds, and the notice says the order was not
 * taken. True when the core answered.
 */
export async function reorderEntries(envFileId: string, items: ReorderItem[]): Promise<boolean> {
  const outcome = await runCommand(() => commands.reorderEnvEntries(envFileId, items), { scope: openProjectScope() });
  if (!outcome.ok) return false;
  const file = outcome.value.env_files.find((candidate) => candidate.id === envFileId);
  const taken = !!file && file.entries.length === items.length &&
    file.entries.every((entry, at) => entry.id === items[at].entry_id);
  setState({ detail: outcome.value });
  if (taken) showNotice("success", t("project.notice.keysReordered"));
  else showNotice("error", t("project.notice.orderNotTaken", { path: file?.relative_path ?? "" }));
  return true;
}

/** "Rescan Disk": rescans the open project, then reloads the project list and its detail. */
export async function rescanProject(): Promise<void> {
  const projectId = getState().selectedProjectId;
  if (projectId === null) return;
  const scope = openProjectScope();
  const rootPath = getState().detail?.project.root_path ?? "";
  const outcome = await runCommand(() => commands.rescanProject(projectId), {
    scope,
    errorText: (failure) => folderProblemText(failure, rootPath),
  });
  if (!outcome.ok) {
    if (scope()) setState({ scanFailure: outcome.error.message });
    return;
  }
  setState({ scanFailure: null });
  const { added, modified, removed, unchanged } = outcome.value;
  showNotice("success", t("project.notice.rescanned", {
    added: added.length,
    modified: modified.length,
    removed: removed.length,
    unchanged: unchanged.length,
  }));
  await refreshProjects(true);
  const detail = await runCommand(() => commands.getProjectDetail(projectId), { keepNotice: true, scope });
  if (detail.ok) setState({ detail: detail.value });
}

// File tools.

function fileWithPath(detail: ProjectDetail, path: string): string | null {
  return detail.env_files.find((file) => file.relative_path === path)?.id ?? null;
}

// Runs one file tool; the new detail selects the file `select` names (undefined keeps the
// selection) and the project list is refreshed.
async function runFileTool(
  operation: () => Promise<ProjectDetail>,
  successText: string | ((detail: ProjectDetail) => string),
  method: "copy_existing" | "from_example" | "add_missing" | "redacted_export",
  select: (detail: ProjectDetail) => string | null | undefined,
): Promise<boolean> {
  const scope = openProjectScope();
  const outcome = await runCommand(operation, typeof successText === "string" ? { successText, scope } : { scope });
  if (!outcome.ok) return false;
  const detail = outcome.value;
  if (typeof successText !== "string") showNotice("success", successText(detail));
  const selection = select(detail);
  setState(selection === undefined ? { detail } : { detail, selectedEnvFileId: selection });
  void trackEvent({ name: "env_file_generated", method });
  await refreshProjects(true);
  return true;
}

// The new file's notice and selection name it where it was made: "sub//.env" is made, and listed,
// as sub/.env.
export function createEnvFileFromExisting(sourceEnvFileId: string, targetRelativePath: string): Promise<boolean> {
  const made = createdPath(targetRelativePath);
  return runFileTool(
    () => commands.createEnvFileFromExisting(sourceEnvFileId, targetRelativePath),
    t("project.notice.created", { path: made }),
    "copy_existing",
    (detail) => fileWithPath(detail, made) ?? sourceEnvFileId,
  );
}

export function createEnvFileFromExample(
  exampleEnvFileId: string,
  targetRelativePath: string,
  valueMode: string,
): Promise<boolean> {
  const made = createdPath(targetRelativePath);
  return runFileTool(
    () => commands.createEnvFileFromExample(exampleEnvFileId, targetRelativePath, valueMode),
    t("project.notice.created", { path: made }),
    "from_example",
    (detail) => fileWithPath(detail, made) ?? undefined,
  );
}

export function addMissingKeysFromExample(
  exampleEnvFileId: string,
  targetEnvFileId: string,
  valueMode: string,
): Promise<boolean> {
  const keysOf = (detail: ProjectDetail | null) =>
    detail?.env_files.find((file) => file.id === targetEnvFileId)?.entries.map((entry) => entry.key_name) ?? [];
  const pathOf = (detail: ProjectDetail, id: string) => detail.env_files.find((file) => file.id === id)?.relative_path ?? "";
  const before = keysOf(getState().detail);
  return runFileTool(
    () => commands.addMissingKeysFromExample(exampleEnvFileId, targetEnvFileId, valueMode),
    (detail) => missingKeysText(before, keysOf(detail), pathOf(detail, targetEnvFileId), pathOf(detail, exampleEnvFileId)),
    "add_missing",
    () => targetEnvFileId,
  );
}

export function exportRedactedEnvFile(
  sourceEnvFileId: string,
  targetRelativePath: string,
  valueMode: string,
): Promise<boolean> {
  const made = createdPath(targetRelativePath);
  return runFileTool(
    () => commands.exportRedactedEnvFile(sourceEnvFileId, targetRelativePath, valueMode),
    t("project.notice.exported", { path: made }),
    "redacted_export",
    (detail) => fileWithPath(detail, made) ?? undefined,
  );
}

function runTool(action: PendingToolAction): Promise<boolean> {
  const path = action.targetRelativePath ?? "";
  switch (action.mode) {
    case "createExisting": return createEnvFileFromExisting(action.sourceEnvFileId, path);
    case "createExample": return createEnvFileFromExample(action.sourceEnvFileId, path, action.valueMode);
    case "missing":
      return addMissingKeysFromExample(action.sourceEnvFileId, action.targetEnvFileId ?? "", action.valueMode);
    case "export": return exportRedactedEnvFile(action.sourceEnvFileId, path, action.valueMode);
  }
}

// The write each kind of confirmation carries out; true when the core took it.
const WRITES: { [K in PendingWrite["kind"]]: (pending: PendingOf<K>) => Promise<boolean> } = {
  add: (pending) => addEntry(pending.envFileId, pending.keyName, pending.value),
  // The edit's current value, which the user may have changed since asking.
  edit: () => saveEdit(),
  reorder: (pending) => reorderEntries(pending.envFileId, pending.items),
  delete: (pending) => deleteEntry(pending.id),
  tool: (pending) => runTool(pending),
};

/**
 * Carries out the write waiting for its confirmation and, when the core took it, ends it; a
 * refused write stays asked, its dialog open, so that the user may confirm again or cancel.
 */
export async function runPendingWrite(): Promise<boolean> {
  const pending = getState().pendingWrite;
  if (!pending) return false;
  const run = WRITES[pending.kind] as (pending: PendingWrite) => Promise<boolean>;
  const done = await run(pending);
  if (done && getState().pendingWrite === pending) endPendingWrite();
  return done;
}

/** The confirmation's Cancel (or Escape): nothing is written. */
export function cancelPendingWrite(): void {
  endPendingWrite();
}

/** Compares the chosen env files, keeping the notice; a failure keeps the earlier comparison. */
export async function compareSelectedEnvFiles(envFileIds: string[]): Promise<boolean> {
  const outcome = await runCommand(() => commands.compareEnvFiles(envFileIds), {
    keepNotice: true,
    scope: openProjectScope(),
  });
  if (!outcome.ok) return false;
  setState({ compareMatrix: outcome.value });
  void trackEvent({ name: "env_files_compared", file_count: envFileIds.length });
  return true;
}

export function clearCompareMatrix(): void {
  setState({ compareMatrix: null });
}

/** Drops every reveal timer and revealed value (tests start from a clean page). */
export function resetProjectActionsForTest(): void {
  hideAll();
}
