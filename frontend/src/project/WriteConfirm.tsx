// The one confirmation of every write the dashboard asks for (a key added, saved, reordered or
// deleted; a file tool), drawn from a table of texts by the write's kind. Confirming carries it out
// (runPendingWrite); where the focus then goes is decided here, for every kind.
import { useRef } from "preact/hooks";
import { t } from "../i18n/i18n";
import { cancelPendingWrite, runPendingWrite } from "../state/projectActions";
import { activeEnvFile, getState, sortedEnvFiles, useAppState } from "../state/store";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { filterEntries } from "./keyRules";
import { TOOL_TEXTS, toolConfirmText } from "./fileTools";
import type { PendingOf, PendingWrite, PendingWriteKind } from "./requests";

interface WriteTexts {
  title: string;
  description: string;
  confirm: string;
  destructive?: boolean;
}

const pathOf = (id: string | undefined) => sortedEnvFiles().find((file) => file.id === id)?.relative_path ?? "";

const TEXTS: { [K in PendingWriteKind]: (pending: PendingOf<K>) => WriteTexts } = {
  add: ({ keyName, path }) => ({
    title: t("project.confirm.add.title"),
    description: t("project.confirm.add.description", { key: keyName, path }),
    confirm: t("project.confirm.add.confirm"),
  }),
  edit: ({ keyName, path }) => ({
    title: t("project.confirm.edit.title"),
    description: t("project.confirm.edit.description", { key: keyName, path }),
    confirm: t("project.confirm.edit.confirm"),
  }),
  reorder: ({ path }) => ({
    title: t("project.confirm.reorder.title"),
    description: t("project.confirm.reorder.description", { path }),
    confirm: t("project.confirm.reorder.confirm"),
  }),
  delete: ({ keyName, path }) => ({
    title: t("project.confirm.delete.title"),
    description: t("project.confirm.delete.description", { key: keyName, path }),
    confirm: t("project.confirm.delete.confirm"),
    destructive: true,
  }),
  tool: (pending) => ({
    title: TOOL_TEXTS[pending.mode].title,
    description: toolConfirmText(pending, pathOf),
    confirm: t("project.confirm.tool.confirm"),
  }),
};

function textsOf(pending: PendingWrite): WriteTexts {
  return (TEXTS[pending.kind] as (pending: PendingWrite) => WriteTexts)(pending);
}

const keysCard = () => document.querySelector<HTMLElement>(".pd-keys-card");
const rowOf = (entryId: string | undefined) =>
  entryId === undefined ? null : keysCard()?.querySelector<HTMLElement>(`tr[data-entry-id="${CSS.escape(entryId)}"]`) ?? null;
// The row's first control: its drag handle, or its reveal toggle in a stored copy.
const rowControl = (entryId: string | undefined) => rowOf(entryId)?.querySelector<HTMLElement>("button") ?? null;
// Without the row, what the user works on next in the table: the bar that adds a key, else the filter.
const tableFallback = () =>
  keysCard()?.querySelector<HTMLElement>(".pd-add-bar") ?? keysCard()?.querySelector<HTMLElement>(".pd-filter-input") ?? null;

/**
 * Where the focus goes once `pending` was carried out, worked out before it runs (a deleted row's
 * neighbour is known only then): the row the user works on next, never the control that happened
 * to sit beside the one that went away. Null: back to the control that asked (a file tool's dialog
 * gives it back to its own opener).
 */
function focusAfter(pending: PendingWrite): (() => HTMLElement | null) | null {
  switch (pending.kind) {
    case "add":
      // The new key is the file's last entry of that name.
      return () => {
        const file = getState().detail?.env_files.find((candidate) => candidate.id === pending.envFileId);
        const added = file?.entries.filter((entry) => entry.key_name === pending.keyName).pop();
        return rowControl(added?.id) ?? tableFallback();
      };
    case "edit":
      return () => rowOf(pending.id)?.querySelector<HTMLElement>(".pd-edit") ?? rowControl(pending.id) ?? tableFallback();
    case "reorder":
      return () => rowControl(pending.movedId) ?? tableFallback();
    case "delete": {
      // The row after the deleted one among those shown, else the one before it.
      const shown = filterEntries(activeEnvFile()?.entries ?? [], getState().envFilter);
      const at = shown.findIndex((entry) => entry.id === pending.id);
      const neighbour = at === -1 ? undefined : (shown[at + 1] ?? shown[at - 1])?.id;
      return () => rowControl(neighbour) ?? tableFallback();
    }
    case "tool":
      return null;
  }
}

export function WriteConfirm({ onDone }: {
  /** After Apply: the write was carried out (true) or refused (false, the dialog stays open). */
  onDone?(pending: PendingWrite, done: boolean): void;
}) {
  const pending = useAppState((s) => s.pendingWrite);
  const busy = useAppState((s) => s.busy);
  const after = useRef<(() => HTMLElement | null) | null>(null);
  const texts = pending ? textsOf(pending) : null;

  const confirm = async () => {
    const asked = getState().pendingWrite;
    if (!asked) return;
    const target = focusAfter(asked);
    const done = await runPendingWrite();
    if (done) after.current = target;
    onDone?.(asked, done);
  };

  return (
    <ConfirmDialog
      open={pending !== null}
      title={texts?.title ?? ""}
      description={texts?.description ?? ""}
      cancelLabel={t("project.confirm.cancel")}
      confirmLabel={texts?.confirm}
      destructive={texts?.destructive}
      busy={busy}
      onConfirm={() => void confirm()}
      onCancel={cancelPendingWrite}
      returnFocus={() => {
        const target = after.current?.() ?? null;
        after.current = null;
        return target;
      }}
    />
  );
}
