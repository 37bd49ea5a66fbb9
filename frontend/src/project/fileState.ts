// What the page may claim of a file and of the project's folder: a file the last scan could not
// read holds only the stored copy of the last scan that read it, and a folder that is gone (or
// could not be checked) leaves every file as stored.
import { t } from "../i18n/i18n";
import type { EnvFileDetail } from "../types";
import { displayPath } from "./paths";

/** The issue type of a file the scan did not read; its one issue, whose message says why. */
export const NOT_READ_ISSUE = "unread";

/** The core's answer to a scan of a project whose folder is not there (or is no folder). */
export const FOLDER_MISSING_ERROR = "project path is not a folder";

/** Why the last scan did not read `file`, or null when it read it. */
export function notReadReason(file: EnvFileDetail): string | null {
  // A file not read has that one issue and no other.
  const first = file.parse_issues[0];
  return first !== undefined && first.issue_type === NOT_READ_ISSUE ? first.message : null;
}

export type SyncState =
  | { kind: "pending" }
  | { kind: "synced" }
  | { kind: "folderMissing" }
  | { kind: "notChecked" }
  | { kind: "notRead"; count: number };

/**
 * The sync chip's state: "Synced" only when the last check of the folder succeeded, every file
 * shown was read then, and no write waits for its confirmation.
 */
export function syncState(files: EnvFileDetail[], scanFailure: string | null, pending: boolean): SyncState {
  if (pending) return { kind: "pending" };
  if (scanFailure !== null) return { kind: scanFailure === FOLDER_MISSING_ERROR ? "folderMissing" : "notChecked" };
  const count = files.filter((file) => notReadReason(file) !== null).length;
  return count > 0 ? { kind: "notRead", count } : { kind: "synced" };
}

/**
 * What a failed check of the project's folder says in a notice: the words of the dashboard's
 * banner (it says the same for as long as the project is shown), never the core's own text for a
 * folder that is not there.
 */
export function folderProblemText(failure: string, rootPath: string): string {
  if (failure === FOLDER_MISSING_ERROR) return t("project.folder.missingNotice", { path: displayPath(rootPath) });
  return t("project.folder.notCheckedNotice", { error: failure });
}
