// The page's one front-end state, its notices and the command wrapper every screen goes through.
import { useEffect, useReducer, useRef } from "preact/hooks";
import { rememberRootPaths } from "../monitoring/scrub";
import { sortEnvFilesByMode } from "../project/envModes";
import type {
  ComparisonTable, EnvFileDetail, KeySearchResult, PreparedImportTarget, ProjectDetail, ProjectSummary,
  WorkspaceStatus,
} from "../types";

export type NoticeKind = "success" | "info" | "error";

export interface EditingEntry {
  id: string;
  value: string;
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
  notice: string;
  noticeKind: NoticeKind | "";
  busy: boolean;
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
    notice: "",
    noticeKind: "",
    busy: false,
  };
}

type Listener = (state: AppState, previous: AppState) => void;

let state: AppState = initialState();
const listeners = new Set<Listener>();
let noticeTimer: ReturnType<typeof setTimeout> | null = null;

export function getState(): AppState {
  return state;
}

/** The env file to keep selected when `detail` becomes `detail`: the same one, else the first in mode order. */
function envFileFor(detail: ProjectDetail | null, wanted: string | null): string | null {
  if (!detail) return null;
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
 * Ids of the entries whose file is not the same in `next` as in `previous`: a file that is gone, or
 * whose hash differs, with its entries of both details (ids survive a rescan).
 */
function entriesOfChangedFiles(previous: ProjectDetail | null, next: ProjectDetail | null): Set<string> {
  const changed = new Set<string>();
  if (!previous) return changed;
  const nextFiles = new Map((next?.env_files ?? []).map((file) => [file.id, file]));
  for (const file of previous.env_files) {
    const now = nextFiles.get(file.id);
    if (now && now.file_hash === file.file_hash) continue;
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

/** Error reports mask the root folders of every project the page has held, wherever they lie. */
function rememberProjectRoots(next: AppState, previous: AppState): void {
  if (next.projects !== previous.projects) rememberRootPaths(next.projects.map((project) => project.root_path));
  if (next.detail !== previous.detail && next.detail) rememberRootPaths([next.detail.project.root_path]);
  if (next.pendingImportTarget !== previous.pendingImportTarget && next.pendingImportTarget) {
    rememberRootPaths([next.pendingImportTarget.root_path]);
  }
}

/**
 * Merges a patch; a new detail re-checks the selected env file and drops stale plaintext, a new
 * notice restarts its timer.
 */
export function setState(patch: Partial<AppState>): void {
  const previous = state;
  const next: AppState = { ...state, ...patch };
  if (next.detail !== previous.detail || "selectedEnvFileId" in patch) {
    next.selectedEnvFileId = envFileFor(next.detail, next.selectedEnvFileId);
  }
  if (next.detail !== previous.detail) dropStalePlaintext(next, previous);
  rememberProjectRoots(next, previous);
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

// The command wrapper.

export type CommandOutcome<T> = { ok: true; value: T } | { ok: false; error: Error };

export interface RunOptions {
  successText?: string;
  keepNotice?: boolean;
}

/**
 * Runs one client operation with the busy flag set. A failure shows its text as an error notice;
 * success is whether the call failed, never what it answered (null is a fine answer).
 */
export async function runCommand<T>(operation: () => Promise<T>, options: RunOptions = {}): Promise<CommandOutcome<T>> {
  setState(options.keepNotice ? { busy: true } : { busy: true, notice: "", noticeKind: "" });
  try {
    const value = await operation();
    if (options.successText) showNotice("success", options.successText);
    return { ok: true, value };
  } catch (failure) {
    const error = failure instanceof Error ? failure : new Error(String(failure));
    showNotice("error", error.message);
    return { ok: false, error };
  } finally {
    setState({ busy: false });
  }
}

/** Back to the first-load state, timers stopped; listeners and hooks stay. For tests. */
export function resetState(): void {
  if (noticeTimer !== null) clearTimeout(noticeTimer);
  noticeTimer = null;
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
