// The page's one front-end state, its notices and the command wrapper every screen goes through.
import { useEffect, useReducer, useRef } from "preact/hooks";
import { rememberRootPaths } from "../monitoring/scrub";
import { sortEnvFilesByMode } from "../project/envModes";
import { notReadReason } from "../project/fileState";
import type { PendingReorder, PendingWrite } from "../project/requests";
import type {
  ComparisonTable, EnvFileDetail, ImportSource, KeySearchResult, PreparedImportTarget, ProjectDetail, ProjectSummary,
  WorkspaceStatus,
} from "../types";

export type NoticeKind = "success" | "info" | "error";

export interface EditingEntry {
  id: string;
  value: string;
}

export type UpdateStatus = "idle" | "checking" | "available" | "up-to-date" | "downloading" | "installing" | "failed";

export interface OfferedUpdate {
  rid: number;
  version: string;
  currentVersion?: string;
  body?: string | null;
  date?: string | null;
  /** False where the executable cannot be replaced (a package in /usr/bin): the package manager updates it. */
  installable?: boolean;
}

/** The update flow (check, offer, download and install, restart). */
export interface UpdateState {
  status: UpdateStatus;
  currentVersion: string;
  update: OfferedUpdate | null;
  nextVersion: string;
  releaseNotes: string;
  /** The offered update can be installed here; else only the package manager can. */
  installable: boolean;
  downloadedBytes: number;
  totalBytes: number | null;
  dialogOpen: boolean;
  /** A check or an install runs: another one waits for it to end. */
  inProgress: boolean;
  /** The one automatic check of this page load was made. */
  autoChecked: boolean;
}

export interface AppState {
  workspace: WorkspaceStatus;
  passphrase: string;
  projects: ProjectSummary[];
  selectedProjectId: string | null;
  detail: ProjectDetail | null;
  selectedEnvFileId: string | null;
  envFilter: string;
  globalSearchResults: KeySearchResult[];
  compareMatrix: ComparisonTable | null;
  pendingImportTarget: PreparedImportTarget | null;
  dragActive: boolean;
  revealedValues: Record<string, string>;
  revealedExpirations: Record<string, number>;
  editingEntry: EditingEntry | null;
  /**
   * The write waiting in its confirmation dialog, one at a time. It ends when it is carried out or
   * cancelled (endPendingWrite), or when it no longer asks what it asked (pendingWriteHolds).
   */
  pendingWrite: PendingWrite | null;
  notice: string;
  noticeKind: NoticeKind | "";
  busy: boolean;
  /** The selected project's detail is on its way and none is shown yet. */
  detailLoading: boolean;
  /**
   * The core's text when the last check of the open project's folder against the disk (a rescan)
   * failed, so the detail shown is the stored one; null once one succeeds.
   */
  scanFailure: string | null;
  /** Where the pending import target came from, for its usage event. */
  pendingImportSource: ImportSource;
  /** `onboarding_started` was sent during this page load. */
  onboardingSent: boolean;
  update: UpdateState;
}

export const NOTICE_MS: Record<NoticeKind, number> = { error: 8000, success: 5000, info: 5000 };

function initialState(): AppState {
  return {
    workspace: { initialized: false, unlocked: false, trusted_device: false },
    passphrase: "",
    projects: [],
    selectedProjectId: null,
    detail: null,
    selectedEnvFileId: null,
    envFilter: "",
    globalSearchResults: [],
    compareMatrix: null,
    pendingImportTarget: null,
    dragActive: false,
    revealedValues: {},
    revealedExpirations: {},
    editingEntry: null,
    pendingWrite: null,
    notice: "",
    noticeKind: "",
    busy: false,
    detailLoading: false,
    scanFailure: null,
    pendingImportSource: "folder",
    onboardingSent: false,
    update: {
      status: "idle",
      currentVersion: "",
      update: null,
      nextVersion: "",
      releaseNotes: "",
      installable: true,
      downloadedBytes: 0,
      totalBytes: null,
      dialogOpen: false,
      inProgress: false,
      autoChecked: false,
    },
  };
}

/** What belongs to the open project: it goes whenever another project, or none, is opened. */
const PROJECT_FIELDS = [
  "detail", "detailLoading", "scanFailure", "selectedEnvFileId", "revealedValues", "revealedExpirations", "editingEntry",
  "pendingWrite", "compareMatrix",
] as const satisfies readonly (keyof AppState)[];

/** What the workspace key unlocks, and the passphrase typed to unlock it: all of it goes on lock. */
const WORKSPACE_FIELDS = [
  ...PROJECT_FIELDS, "projects", "selectedProjectId", "envFilter", "globalSearchResults", "passphrase",
] as const satisfies readonly (keyof AppState)[];

/**
 * The fields of `scope` as a page fresh from loading has them: the one reset that locking, deleting
 * and opening another project share, so none of them can forget a field the others drop.
 */
export function forgotten(scope: "project" | "workspace"): Partial<AppState> {
  const fresh = initialState();
  const fields: readonly (keyof AppState)[] = scope === "project" ? PROJECT_FIELDS : WORKSPACE_FIELDS;
  return Object.fromEntries(fields.map((field) => [field, fresh[field]])) as Partial<AppState>;
}

type Listener = (state: AppState, previous: AppState) => void;

let state: AppState = initialState();
const listeners = new Set<Listener>();
let noticeTimer: ReturnType<typeof setTimeout> | null = null;
// Counts the projects opened during this page load: a reply to a command sent for the open
// project is applied only while no other (or the same one afresh) has been opened since.
let openedProjects = 0;

export function getState(): AppState {
  return state;
}

/**
 * The env file to keep selected when `detail` becomes `detail`: the same one, else the first in
 * mode order. Without a detail only a file asked for together with a project stays, to be checked
 * when its detail comes.
 */
function envFileFor(detail: ProjectDetail | null, wanted: string | null, asked: boolean): string | null {
  if (!detail) return asked ? wanted : null;
  if (wanted !== null && detail.env_files.some((file) => file.id === wanted)) return wanted;
  const sorted = sortEnvFilesByMode(detail.env_files);
  return sorted.length > 0 ? sorted[0].id : null;
}

function restartNoticeTimer(): void {
  if (noticeTimer !== null) {
    clearTimeout(noticeTimer);
    noticeTimer = null;
  }
  if (state.notice === "") return;
  const kind = state.noticeKind === "" ? "info" : state.noticeKind;
  // Only the current timer may clear: one whose clearTimeout did not take (as when timers are
  // swapped under it) must not end a later notice early.
  const timer = setTimeout(() => {
    if (noticeTimer !== timer) return;
    noticeTimer = null;
    setState({ notice: "", noticeKind: "" });
  }, NOTICE_MS[kind]);
  noticeTimer = timer;
}

/**
 * Ids of the entries whose file is not the same in `next` as in `previous`: a file that is gone,
 * whose hash differs, or that was read in one and not in the other, with its entries of both
 * details (ids survive a rescan).
 */
function entriesOfChangedFiles(previous: ProjectDetail | null, next: ProjectDetail | null): Set<string> {
  const changed = new Set<string>();
  if (!previous) return changed;
  const nextFiles = new Map((next?.env_files ?? []).map((file) => [file.id, file]));
  for (const file of previous.env_files) {
    const now = nextFiles.get(file.id);
    if (now && now.file_hash === file.file_hash && notReadReason(now) === notReadReason(file)) continue;
    for (const entry of file.entries) changed.add(entry.id);
    for (const entry of now?.entries ?? []) changed.add(entry.id);
  }
  return changed;
}

function withoutKeys<T>(map: Record<string, T>, keys: Set<string>): Record<string, T> {
  let kept: Record<string, T> | null = null;
  for (const key of Object.keys(map)) {
    if (!keys.has(key)) continue;
    kept ??= { ...map };
    delete kept[key];
  }
  return kept ?? map;
}

/**
 * A value on screen is never older than its file: plaintext of a file whose content changed (a
 * rescan after an outside change, or a write) is dropped, and an edit of it ends, so the next
 * "Edit" asks the core for what the file holds now.
 */
function dropStalePlaintext(next: AppState, previous: AppState): void {
  const stale = entriesOfChangedFiles(previous.detail, next.detail);
  if (stale.size === 0) return;
  next.revealedValues = withoutKeys(next.revealedValues, stale);
  next.revealedExpirations = withoutKeys(next.revealedExpirations, stale);
  if (next.editingEntry && stale.has(next.editingEntry.id)) next.editingEntry = null;
}

/**
 * Whether a pending reorder was made from another content of its file than `detail` shows (or its
 * file is gone, or could not be read since): confirmed, its order would undo what changed, or move
 * nothing.
 */
export function reorderOutdated(pending: PendingReorder, detail: ProjectDetail | null): boolean {
  const file = detail?.env_files.find((candidate) => candidate.id === pending.envFileId);
  return !file || file.file_hash !== pending.fileHash || notReadReason(file) !== null;
}

/**
 * Whether the write waiting for its confirmation still asks what it asked once `next` replaces
 * `previous`: a reorder made from another content of its file would undo what changed; an edit's
 * save ends with the edit, however it ended (cancel, save, a change on disk, a lock); a file tool
 * cannot work once the project's folder could not be checked.
 */
function pendingWriteHolds(pending: PendingWrite, next: AppState, previous: AppState): boolean {
  switch (pending.kind) {
    case "reorder": return next.detail === previous.detail || !reorderOutdated(pending, next.detail);
    case "edit": return next.editingEntry !== null;
    case "tool": return next.scanFailure === null;
    case "add":
    case "delete": return true;
  }
}

/** Error reports mask the root folders of every project the page has held, wherever they lie. */
function rememberProjectRoots(next: AppState, previous: AppState): void {
  if (next.projects !== previous.projects) rememberRootPaths(next.projects.map((project) => project.root_path));
  if (next.detail !== previous.detail && next.detail) rememberRootPaths([next.detail.project.root_path]);
  if (next.pendingImportTarget !== previous.pendingImportTarget && next.pendingImportTarget) {
    rememberRootPaths([next.pendingImportTarget.root_path]);
  }
}

/** The sidebar's summary of the detail's project follows the detail: its counts are the newest. */
function withSummaryOf(projects: ProjectSummary[], detail: ProjectDetail): ProjectSummary[] {
  const at = projects.findIndex((project) => project.id === detail.project.id);
  if (at < 0) return projects;
  const listed = projects[at];
  const fresh = detail.project;
  if ((Object.keys(fresh) as (keyof ProjectSummary)[]).every((key) => listed[key] === fresh[key])) return projects;
  const updated = projects.slice();
  updated[at] = fresh;
  return updated;
}

/**
 * Merges a patch. Another selected project starts from a forgotten project scope (what the patch
 * brings with it stays), with its detail loading; a new detail re-checks the selected env file,
 * drops stale plaintext and refreshes its project's summary; a pending write that no longer holds
 * ends; a change of lock state empties the passphrase; a new notice restarts its timer.
 */
export function setState(patch: Partial<AppState>): void {
  const previous = state;
  const switched = "selectedProjectId" in patch && patch.selectedProjectId !== previous.selectedProjectId;
  const next: AppState = switched
    ? { ...state, ...forgotten("project"), detailLoading: patch.selectedProjectId !== null, ...patch }
    : { ...state, ...patch };
  if (switched || (next.detail === null && previous.detail !== null)) openedProjects++;
  if (next.detail !== previous.detail || "selectedEnvFileId" in patch) {
    next.selectedEnvFileId = envFileFor(next.detail, next.selectedEnvFileId, "selectedEnvFileId" in patch);
  }
  if (next.detail !== previous.detail) {
    dropStalePlaintext(next, previous);
    if (next.detail !== null) {
      next.detailLoading = false;
      if (!("projects" in patch)) next.projects = withSummaryOf(next.projects, next.detail);
    }
  }
  if (next.pendingWrite && !pendingWriteHolds(next.pendingWrite, next, previous)) next.pendingWrite = null;
  rememberProjectRoots(next, previous);
  if (next.workspace.unlocked !== previous.workspace.unlocked) next.passphrase = "";
  state = next;
  if (next.notice !== previous.notice || next.noticeKind !== previous.noticeKind) restartNoticeTimer();
  for (const listener of Array.from(listeners)) listener(state, previous);
}

export function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Asks for a write: its confirmation dialog opens. */
export function askWrite(pendingWrite: PendingWrite): void {
  setState({ pendingWrite });
}

/** Ends the write waiting for its confirmation, carried out or not: its dialog closes. */
export function endPendingWrite(): void {
  if (state.pendingWrite !== null) setState({ pendingWrite: null });
}

export function showNotice(kind: NoticeKind, text: string): void {
  setState({ notice: text, noticeKind: kind });
}

export function clearNotice(): void {
  setState({ notice: "", noticeKind: "" });
}

// Derived values.

export function selectedProject(s: AppState = state): ProjectSummary | null {
  return s.projects.find((project) => project.id === s.selectedProjectId) ?? null;
}

const sortedCache = new WeakMap<ProjectDetail, EnvFileDetail[]>();
const EMPTY_FILES: EnvFileDetail[] = [];

export function sortedEnvFiles(s: AppState = state): EnvFileDetail[] {
  if (!s.detail) return EMPTY_FILES;
  let sorted = sortedCache.get(s.detail);
  if (!sorted) {
    sorted = sortEnvFilesByMode(s.detail.env_files);
    sortedCache.set(s.detail, sorted);
  }
  return sorted;
}

export function activeEnvFile(s: AppState = state): EnvFileDetail | null {
  const files = sortedEnvFiles(s);
  return files.find((file) => file.id === s.selectedEnvFileId) ?? files[0] ?? null;
}

/**
 * A test that the project open now is still the open one: false once another project (or none)
 * was opened, or its detail was dropped. Commands sent for the open project take one along.
 */
export function openProjectScope(): () => boolean {
  const opened = openedProjects;
  return () => opened === openedProjects;
}

// The command wrapper.

export type CommandOutcome<T> = { ok: true; value: T } | { ok: false; error: Error };

export interface RunOptions {
  successText?: string;
  keepNotice?: boolean;
  /** The reply is applied only while this holds; otherwise it is dropped without a notice. */
  scope?: () => boolean;
  /** What a failure says, in place of the core's text; null says nothing (the page says it elsewhere). */
  errorText?: (message: string) => string | null;
}

const OUT_OF_SCOPE = new Error("the reply came for a project that is no longer open");

/**
 * Runs one client operation with the busy flag set. A failure shows its text as an error notice;
 * success is whether the call failed, never what it answered (null is a fine answer). A reply
 * that comes out of its scope is a failure that shows nothing.
 */
export async function runCommand<T>(operation: () => Promise<T>, options: RunOptions = {}): Promise<CommandOutcome<T>> {
  setState(options.keepNotice ? { busy: true } : { busy: true, notice: "", noticeKind: "" });
  const inScope = options.scope ?? (() => true);
  try {
    const value = await operation();
    if (!inScope()) return { ok: false, error: OUT_OF_SCOPE };
    if (options.successText) showNotice("success", options.successText);
    return { ok: true, value };
  } catch (failure) {
    const error = failure instanceof Error ? failure : new Error(String(failure));
    if (!inScope()) return { ok: false, error: OUT_OF_SCOPE };
    const text = options.errorText ? options.errorText(error.message) : error.message;
    if (text !== null) showNotice("error", text);
    return { ok: false, error };
  } finally {
    setState({ busy: false });
  }
}

/** Back to the first-load state, timers stopped; listeners and hooks stay. For tests. */
export function resetState(): void {
  if (noticeTimer !== null) clearTimeout(noticeTimer);
  noticeTimer = null;
  openedProjects++;
  const previous = state;
  state = initialState();
  for (const listener of Array.from(listeners)) listener(state, previous);
}

// Preact binding.

/** Re-renders the component when the selected part of the state changes (compared with Object.is). */
export function useAppState(): AppState;
export function useAppState<T>(selector: (s: AppState) => T): T;
export function useAppState<T>(selector?: (s: AppState) => T): T | AppState {
  const select = selector ?? ((s: AppState) => s);
  const [, forceRender] = useReducer((n: number) => n + 1, 0);
  const selectRef = useRef(select);
  selectRef.current = select;
  const value = select(state);
  const valueRef = useRef(value);
  valueRef.current = value;
  useEffect(() => {
    const check = () => {
      const nextValue = selectRef.current(state);
      if (!Object.is(nextValue, valueRef.current)) forceRender(0);
    };
    check();
    return subscribe(check);
  }, []);
  return value;
}
