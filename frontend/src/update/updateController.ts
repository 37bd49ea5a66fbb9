// The update flow: check, offer, download and install through the shell's updater, then restart.
import { invoke, isShell, listen } from "../client/bridge";
import { reportError } from "../monitoring/monitoring";
import { getState, setState, type OfferedUpdate, type UpdateState } from "../state/store";

export type { OfferedUpdate, UpdateState, UpdateStatus } from "../state/store";

export const CHECK_TIMEOUT_MS = 15000;

type ProgressEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished" };

function set(patch: Partial<UpdateState>): void {
  setState({ update: { ...getState().update, ...patch } });
}

export function getUpdateState(): UpdateState {
  return getState().update;
}

/** Percent of the download, or null while the size is unknown. */
export function updateProgress(s: UpdateState = getUpdateState()): number | null {
  if (s.totalBytes === null || s.totalBytes === 0) return null;
  return Math.min(100, Math.round((s.downloadedBytes / s.totalBytes) * 100));
}

function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("update check timed out")), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(typeof value === "string" ? value : String(value));
}

async function check(interactive: boolean): Promise<void> {
  if (!isShell() || getUpdateState().inProgress) return;
  set(interactive ? { inProgress: true, dialogOpen: true, status: "checking" } : { inProgress: true, status: "checking" });
  try {
    const version = await invoke<string>("plugin:app|version");
    set({ currentVersion: typeof version === "string" ? version : String(version) });
    const offered = await withTimeout(invoke<OfferedUpdate | null>("plugin:updater|check", { timeout: CHECK_TIMEOUT_MS }), CHECK_TIMEOUT_MS);
    if (offered) {
      set({
        update: offered,
        nextVersion: offered.version ?? "",
        releaseNotes: typeof offered.body === "string" ? offered.body : "",
        installable: offered.installable !== false,
        status: "available",
        dialogOpen: true,
      });
    } else {
      set({ update: null, nextVersion: "", releaseNotes: "", installable: true, status: "up-to-date" });
    }
  } catch (failure) {
    const error = asError(failure);
    console.error("Failed to check for an Mirovan update", error);
    reportError(error, "updater.check");
    set(interactive ? { status: "failed" } : { status: "failed", dialogOpen: false });
  } finally {
    set({ inProgress: false });
  }
}

export function checkForUpdate(): Promise<void> {
  return check(true);
}

/** The one automatic check after the page is first shown inside the shell. */
export function autoCheckForUpdate(): Promise<void> {
  if (getUpdateState().autoChecked || !isShell()) return Promise.resolve();
  set({ autoChecked: true });
  return check(false);
}

export async function installUpdate(): Promise<void> {
  const { update, installable, inProgress } = getUpdateState();
  if (!update || !installable || inProgress) return;
  set({ inProgress: true, downloadedBytes: 0, totalBytes: null, status: "downloading" });
  const unlisten = listen<ProgressEvent>("mirovan://update-progress", (progress) => {
    if (!progress) return;
    if (progress.event === "Started") {
      const length = progress.data?.contentLength;
      set({ totalBytes: typeof length === "number" ? length : null });
    } else if (progress.event === "Progress") {
      set({ downloadedBytes: getUpdateState().downloadedBytes + (progress.data?.chunkLength ?? 0) });
    } else if (progress.event === "Finished") {
      set({ status: "installing" });
    }
  });
  try {
    await invoke("plugin:updater|download_and_install", { rid: update.rid });
    set({ status: "installing" });
    // The process ends here; the in-progress flag stays set.
    await invoke("plugin:process|restart");
  } catch (failure) {
    const error = asError(failure);
    console.error("Failed to install the Mirovan update", error);
    reportError(error, "updater.install");
    set({ status: "failed", inProgress: false });
  } finally {
    unlisten();
  }
}

export function closeDialog(): void {
  const { status } = getUpdateState();
  if (status === "downloading" || status === "installing") return;
  set({ dialogOpen: false });
}
