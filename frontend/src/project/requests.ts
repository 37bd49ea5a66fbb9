// The requests that the dashboard's confirm dialog carries out, built from what the user asked.
import type { ReorderItem } from "../types";
import type { PendingToolAction } from "./fileTools";
import { keyNameProblem, reorderItems } from "./keyRules";

export interface PendingAdd {
  envFileId: string;
  path: string;
  keyName: string;
  value: string;
}
export interface PendingEdit {
  id: string;
  keyName: string;
  path: string;
  value: string;
}
export interface PendingReorder {
  envFileId: string;
  path: string;
  /** The entry the user moved. */
  movedId: string;
  items: ReorderItem[];
  /** The file's hash when the order was made: another one means the file changed on disk since. */
  fileHash: string;
}
export interface PendingDelete {
  id: string;
  keyName: string;
  path: string;
}

/** The one write that waits for its confirmation: the page asks for one at a time. */
export type PendingWrite =
  | ({ kind: "add" } & PendingAdd)
  | ({ kind: "edit" } & PendingEdit)
  | ({ kind: "reorder" } & PendingReorder)
  | ({ kind: "delete" } & PendingDelete)
  | ({ kind: "tool" } & PendingToolAction);

export type PendingWriteKind = PendingWrite["kind"];
export type PendingOf<K extends PendingWriteKind> = Extract<PendingWrite, { kind: K }>;

interface FileLike {
  id: string;
  relative_path: string;
  file_hash: string;
  entries: { id: string; key_name: string }[];
}

/**
 * Add: the key trimmed, the value exactly as typed; nothing without a file, with a blank key or
 * with one that is no key name (`keyNameProblem` says why).
 */
export function addRequest(active: FileLike | null, keyText: string, valueText: string): PendingAdd | null {
  const keyName = keyText.trim();
  if (!active || keyName === "" || keyNameProblem(keyName)) return null;
  return { envFileId: active.id, path: active.relative_path, keyName, value: valueText };
}

/** Save of the open edit; the key name is empty when the entry is no longer in the active file. */
export function editRequest(active: FileLike | null, editing: { id: string; value: string } | null): PendingEdit | null {
  if (!editing) return null;
  const entry = active?.entries.find((candidate) => candidate.id === editing.id);
  return { id: editing.id, keyName: entry?.key_name ?? "", path: active?.relative_path ?? "", value: editing.value };
}

export function deleteRequest(active: FileLike | null, entry: { id: string; key_name: string }): PendingDelete {
  return { id: entry.id, keyName: entry.key_name, path: active?.relative_path ?? "" };
}

/** A drop of one row on another, over the file's full entry list; nothing for a drop on itself. */
export function reorderRequest(active: FileLike | null, draggedId: string, targetId: string): PendingReorder | null {
  if (!active) return null;
  const items = reorderItems(active.entries, draggedId, targetId);
  return items ? { envFileId: active.id, path: active.relative_path, movedId: draggedId, items, fileHash: active.file_hash } : null;
}
