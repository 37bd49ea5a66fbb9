// The open project's dashboard: summary strip, env-file tree with issues, and the key table of the
// active env file with its header tools. It changes nothing itself: every write is asked in a
// confirm dialog and then carried out by one of the state's actions.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { AlertTriangleIcon, FileIcon, PlusIcon, RefreshIcon, SearchIcon } from "../ui/icons";
import { ConfirmDialog, type ConfirmDialogProps } from "../ui/ConfirmDialog";
import { memo } from "../ui/memo";
import { useWidthBelow } from "../ui/useWidthBelow";
import { setEditingEntry, setEnvFilter, setPendingWrite } from "../state/actions";
import {
  addEntry, cancelEdit, deleteEntry, reorderEntries, rescanProject, reveal, saveEdit, startEdit,
} from "../state/projectActions";
import { activeEnvFile, getState, sortedEnvFiles, useAppState } from "../state/store";
import type { EnvFileDetail, MaskedEnvEntry, ParseIssueRecord } from "../types";
import { envModeFor } from "./envModes";
import { EnvFileTree } from "./EnvFileTree";
import { notReadReason, syncState, type SyncState } from "./fileState";
import { FolderProblem } from "./FolderProblem";
import { FileToolsDialog, useFileTools, type FileTools } from "./FileToolsDialog";
import { TableIcon, ShieldAlertIcon } from "./icons";
import { IssuesPanel } from "./IssuesPanel";
import { filterEntries, keyNameProblem, type KeyNameProblem } from "./keyRules";
import { KeyTable, type AddRowState, type KeyTableProps } from "./KeyTable";
import { ModeBadge } from "./ModeBadge";
import { displayPath } from "./paths";
import { addRequest, deleteRequest, editRequest, reorderRequest, type PendingWrite } from "./requests";
import { t } from "../i18n/i18n";
import "./project.css";

const NO_ENTRIES: MaskedEnvEntry[] = [];
/** Below this width of the key card's header (26rem), the tools give their labels' room to the table. */
const NARROW_TOOLS_BELOW_PX = 417;
const LISTED_PARSE_ISSUES = new Set(["invalid", "duplicate"]);

// A file's listed parse issues, worked out once per file object (a detail's files never change).
const listedIssuesCache = new WeakMap<EnvFileDetail, ParseIssueRecord[]>();
function listedParseIssues(file: EnvFileDetail): ParseIssueRecord[] {
  let listed = listedIssuesCache.get(file);
  if (!listed) {
    listed = file.parse_issues.filter((issue) => LISTED_PARSE_ISSUES.has(issue.issue_type));
    listedIssuesCache.set(file, listed);
  }
  return listed;
}

// The left card's parts change only with the detail and the active file, not with a keystroke
// in the filter or a revealed value.
const StableEnvFileTree = memo(EnvFileTree);
const StableIssuesPanel = memo(IssuesPanel);

/** What the add row says of a key box text that is no key name; it names no more than its key-like start. */
function keyProblemText(problem: KeyNameProblem): string {
  switch (problem.kind) {
    case "start": return t("project.table.keyStart");
    case "equals": return t("project.table.keyEquals", { key: problem.start });
    case "character": return t("project.table.keyCharacters");
  }
}

type PendingOf<K extends PendingWrite["kind"]> = Extract<PendingWrite, { kind: K }>;

/** The pending write when it is of that kind. */
function pendingOf<K extends PendingWrite["kind"]>(pending: PendingWrite | null, kind: K): PendingOf<K> | null {
  return pending?.kind === kind ? (pending as PendingOf<K>) : null;
}

/** A write's confirm dialog; it alone follows the busy flag. */
function WriteConfirm(props: Omit<ConfirmDialogProps, "busy">) {
  const busy = useAppState((s) => s.busy);
  return <ConfirmDialog {...props} busy={busy} />;
}

function ToolsDialog({ tools, files }: { tools: FileTools; files: EnvFileDetail[] }) {
  const busy = useAppState((s) => s.busy);
  const compareMatrix = useAppState((s) => s.compareMatrix);
  return <FileToolsDialog tools={tools} files={files} compareMatrix={compareMatrix} busy={busy} />;
}

/** The key filter box; it alone follows the filter text in the header. */
function KeyFilter() {
  const envFilter = useAppState((s) => s.envFilter);
  return (
    <label class="pd-filter">
      <SearchIcon size={14} />
      <input
        class="pd-filter-input"
        placeholder={t("project.header.filter")}
        aria-label={t("project.header.filter")}
        value={envFilter}
        onInput={(event) => setEnvFilter(event.currentTarget.value)}
      />
    </label>
  );
}

type ActiveKeyTableProps = Omit<
  KeyTableProps,
  "rows" | "filter" | "fileId" | "entries" | "hasFile" | "nextLine" | "editing" | "revealedValues" | "revealedExpirations" | "onEditInput"
> & { active: EnvFileDetail | null };

function syncText(state: SyncState): string {
  switch (state.kind) {
    case "pending": return t("project.sync.pending");
    case "synced": return t("project.sync.synced");
    case "folderMissing": return t("project.sync.folderMissing");
    case "notChecked": return t("project.sync.notChecked");
    case "notRead": return state.count === 1 ? t("project.sync.notReadOne") : t("project.sync.notReadMany", { count: state.count });
  }
}

/** The sync chip: the primary tint only when everything shown was checked, grey while a write waits. */
function SyncChip({ state }: { state: SyncState }) {
  const look = state.kind === "synced" ? "" : state.kind === "pending" ? " is-pending" : " is-problem";
  return (
    <span class={`pd-sync${look}`}>
      <span class="pd-sync-dot" aria-hidden="true" />
      {syncText(state)}
    </span>
  );
}

/**
 * The key table of the active env file. It alone follows the filter, the revealed values and the
 * edit, so a keystroke or a countdown renders the table and not the whole dashboard.
 */
function ActiveKeyTable({ active, ...props }: ActiveKeyTableProps) {
  const envFilter = useAppState((s) => s.envFilter);
  const editing = useAppState((s) => s.editingEntry);
  const revealedValues = useAppState((s) => s.revealedValues);
  const revealedExpirations = useAppState((s) => s.revealedExpirations);
  const rows = useMemo(() => filterEntries(active?.entries ?? [], envFilter), [active, envFilter]);
  return (
    <KeyTable
      {...props}
      rows={rows}
      filter={envFilter}
      fileId={active?.id ?? null}
      entries={active?.entries ?? NO_ENTRIES}
      hasFile={active !== null}
      nextLine={(active?.entries.length ?? 0) + 1}
      editing={editing}
      revealedValues={revealedValues}
      revealedExpirations={revealedExpirations}
      onEditInput={(value) => editing && setEditingEntry({ id: editing.id, value })}
    />
  );
}

export function ProjectDashboard() {
  const detail = useAppState((s) => s.detail);
  const files = useAppState(sortedEnvFiles);
  const active = useAppState(activeEnvFile);
  const editing = useAppState((s) => s.editingEntry !== null);
  const scanFailure = useAppState((s) => s.scanFailure);

  const [addRow, setAddRow] = useState<AddRowState>({ open: false, key: "", value: "" });
  // Held by the state, which ends a reorder when its file changes on disk and a save with its edit.
  const pending = useAppState((s) => s.pendingWrite);
  const tools = useFileTools(files, active?.id ?? null);
  const keysHead = useRef<HTMLElement>(null);
  const narrowTools = useWidthBelow(keysHead, NARROW_TOOLS_BELOW_PX);
  const keysCard = useRef<HTMLElement>(null);
  // Where the focus goes once a confirmed add or delete has landed: the row the user works on
  // next, never the control that happened to sit beside the one that went away.
  const focusAfterWrite = useRef<(() => HTMLElement | null) | null>(null);
  const takeFocusAfterWrite = () => {
    const target = focusAfterWrite.current?.() ?? null;
    focusAfterWrite.current = null;
    return target;
  };
  const rowControl = (entryId: string | undefined) =>
    entryId === undefined ? null : keysCard.current?.querySelector<HTMLElement>(`tr[data-entry-id="${CSS.escape(entryId)}"] button`) ?? null;
  const tableFallback = () =>
    keysCard.current?.querySelector<HTMLElement>(".pd-add-bar") ?? keysCard.current?.querySelector<HTMLElement>(".pd-filter-input") ?? null;

  const activeNotRead = active ? notReadReason(active) : null;
  // What shows is what was stored, not the file as it is now: it can be revealed, not changed.
  const storedCopy = scanFailure !== null || activeNotRead !== null;
  useEffect(() => {
    if (storedCopy && editing) cancelEdit();
  }, [storedCopy, editing]);
  const anyPending = pending !== null || !!tools.pending;
  const sync = useMemo(() => syncState(files, scanFailure, anyPending), [files, scanFailure, anyPending]);

  if (!detail) return null;

  const mode = active ? envModeFor(active.relative_path) : null;
  const production = mode?.risk === "production";
  const listedIssues = active ? listedParseIssues(active) : [];

  const openAddRow = () => {
    if (active && !storedCopy) setAddRow((row) => ({ ...row, open: true }));
  };
  const submitAddRow = () => {
    const keyName = addRow.key.trim();
    const problem = keyName === "" ? null : keyNameProblem(keyName);
    if (problem) {
      setAddRow((row) => ({ ...row, keyError: keyProblemText(problem) }));
      return;
    }
    const request = addRequest(active, addRow.key, addRow.value);
    if (request) setPendingWrite({ kind: "add", ...request });
  };
  const askSave = () => {
    const request = editRequest(active, getState().editingEntry);
    if (request) setPendingWrite({ kind: "edit", ...request });
  };
  const askDelete = (entry: MaskedEnvEntry) => setPendingWrite({ kind: "delete", ...deleteRequest(active, entry) });
  const dropRow = (draggedId: string, targetId: string) => {
    const request = reorderRequest(active, draggedId, targetId);
    if (request) setPendingWrite({ kind: "reorder", ...request });
  };

  const confirmAdd = async (pendingAdd: PendingOf<"add">) => {
    const { envFileId, keyName } = pendingAdd;
    if (await addEntry(envFileId, keyName, pendingAdd.value)) {
      // The new key is the file's last entry of that name.
      focusAfterWrite.current = () => {
        const file = getState().detail?.env_files.find((candidate) => candidate.id === envFileId);
        const added = file?.entries.filter((entry) => entry.key_name === keyName).pop();
        return rowControl(added?.id) ?? tableFallback();
      };
      setPendingWrite(null);
      setAddRow({ open: false, key: "", value: "" });
    }
  };
  // A saved edit ends, and its confirmation with it.
  const confirmEdit = async () => {
    await saveEdit();
  };
  // A confirmed reorder ends with the core's reply (the action empties it).
  const confirmReorder = async (pendingReorder: PendingOf<"reorder">) => {
    await reorderEntries(pendingReorder.envFileId, pendingReorder.items);
  };
  const confirmDelete = async (pendingDelete: PendingOf<"delete">) => {
    // The row after the deleted one among those shown, else the one before it.
    const shown = filterEntries(active?.entries ?? [], getState().envFilter);
    const at = shown.findIndex((entry) => entry.id === pendingDelete.id);
    const neighbour = at === -1 ? undefined : (shown[at + 1] ?? shown[at - 1])?.id;
    if (await deleteEntry(pendingDelete.id)) {
      focusAfterWrite.current = () => rowControl(neighbour) ?? tableFallback();
      setPendingWrite(null);
    }
  };
  const cancelPending = () => setPendingWrite(null);
  const pendingAdd = pendingOf(pending, "add");
  const pendingEdit = pendingOf(pending, "edit");
  const pendingReorder = pendingOf(pending, "reorder");
  const pendingDelete = pendingOf(pending, "delete");

  return (
    <div class="pd-dashboard">
      <div class="pd-summary">
        <span class="pd-summary-count">
          <strong>{detail.project.env_file_count}</strong> {t("project.summary.envFiles")}
        </span>
        <span class="pd-rule" aria-hidden="true" />
        <span class="pd-summary-count">
          <strong>{detail.project.key_count}</strong> {t("project.summary.keys")}
        </span>
        <span class="pd-root mono ellipsis" data-tip={displayPath(detail.project.root_path)} data-tip-cut>
          {t("project.summary.root")}
          {displayPath(detail.project.root_path)}
        </span>
      </div>

      {scanFailure !== null ? <FolderProblem project={detail.project} failure={scanFailure} /> : null}

      <div class="pd-cards">
        <section class="pd-card pd-files-card" aria-label={t("project.tree.header")}>
          <header class="pd-card-head">
            <span class="pd-caps">{t("project.tree.header")}</span>
          </header>
          <div class="pd-card-scroll">
            <StableEnvFileTree files={files} activeId={active?.id ?? null} />
            <StableIssuesPanel detail={detail} />
          </div>
        </section>

        <section class={`pd-card pd-keys-card${production ? " is-production" : ""}`} ref={keysCard}>
          <header class={`pd-card-head pd-keys-head${narrowTools ? " is-narrow" : ""}`} ref={keysHead}>
            <div class="pd-keys-title">
              <div class="pd-keys-title-line">
                {active ? <ModeBadge path={active.relative_path} /> : null}
                <span class={`mono ellipsis pd-active-path${active ? "" : " muted"}`} data-tip={active?.relative_path} data-tip-cut>
                  {active ? active.relative_path : t("project.header.noFile")}
                </span>
                <SyncChip state={sync} />
              </div>
              {active && activeNotRead !== null ? (
                <div class="mono small pd-keys-meta pd-not-read">{t("project.header.notRead", { reason: activeNotRead })}</div>
              ) : active ? (
                <div class="mono muted small pd-keys-meta">
                  {t("project.header.keys", { count: active.entries.length })}
                  {t("project.header.hash", { hash: active.file_hash.slice(0, 10) })}
                </div>
              ) : null}
            </div>
            <div class="pd-keys-tools">
              <KeyFilter />
              <button type="button" class="btn btn-outline btn-sm" data-tip={t("project.header.rescan")} onClick={() => void rescanProject()}>
                <RefreshIcon size={14} />
                <span class="pd-tool-label">{t("project.header.rescan")}</span>
              </button>
              <button type="button" class="btn btn-outline btn-sm" data-tip={t("project.header.compare")} disabled={files.length < 2} onClick={() => tools.open("compare")}>
                <TableIcon size={14} />
                <span class="pd-tool-label">{t("project.header.compare")}</span>
              </button>
              <button type="button" class="btn btn-outline btn-sm" data-tip={t("project.header.fileActions")} disabled={!active} onClick={() => tools.open("createExisting")}>
                <FileIcon size={14} />
                <span class="pd-tool-label">{t("project.header.fileActions")}</span>
              </button>
              <button type="button" class="btn btn-primary btn-sm" data-tip={t("project.header.addKey")} disabled={!active || storedCopy} onClick={openAddRow}>
                <PlusIcon size={14} />
                <span class="pd-tool-label">{t("project.header.addKey")}</span>
              </button>
            </div>
          </header>

          <div class="pd-keys-body">
            {production ? (
              <div class="pd-production" role="note">
                <ShieldAlertIcon size={16} />
                <span>{t("project.production")}</span>
              </div>
            ) : null}
            {active && activeNotRead !== null ? (
              <div class="pd-stored-copy" role="note">
                <AlertTriangleIcon size={16} />
                <span>{active.entries.length > 0 ? t("project.storedCopy.file") : t("project.storedCopy.none")}</span>
              </div>
            ) : null}
            <ActiveKeyTable
              active={active}
              storedCopy={storedCopy}
              // The add row belongs to a file: a project without one shows headers only, and a
              // stored copy takes no new key.
              addRow={active && !storedCopy ? addRow : { ...addRow, open: false }}
              onReveal={(id) => void reveal(id)}
              onEdit={(id) => void startEdit(id)}
              onAskSave={askSave}
              onCancelEdit={cancelEdit}
              onAskDelete={askDelete}
              onDrop={dropRow}
              onAddInput={(patch) => setAddRow((row) => ({ ...row, ...patch, ...("key" in patch ? { keyError: undefined } : {}) }))}
              onAddSubmit={submitAddRow}
              onAddClose={() => setAddRow((row) => ({ ...row, open: false, keyError: undefined }))}
            />
            {active && !addRow.open && !storedCopy ? (
              <button type="button" class="pd-add-bar" onClick={openAddRow}>
                <PlusIcon size={14} />
                {t("project.header.addKey")}
              </button>
            ) : null}
            {active && active.parse_issues.length > 0 && activeNotRead === null ? (
              <div class="pd-parse-footer mono small">
                {listedIssues.map((issue) => (
                  <div key={issue.id}>{t("project.parseLine", { line: issue.line_number ?? "", message: issue.message })}</div>
                ))}
              </div>
            ) : null}
          </div>
        </section>
      </div>

      <ToolsDialog tools={tools} files={files} />

      <WriteConfirm
        open={pendingAdd !== null}
        title={t("project.confirm.add.title")}
        description={t("project.confirm.add.description", { key: pendingAdd?.keyName ?? "", path: pendingAdd?.path ?? "" })}
        cancelLabel={t("project.confirm.cancel")}
        confirmLabel={t("project.confirm.add.confirm")}
        onConfirm={() => pendingAdd && void confirmAdd(pendingAdd)}
        onCancel={cancelPending}
        returnFocus={takeFocusAfterWrite}
      />
      <WriteConfirm
        open={pendingEdit !== null}
        title={t("project.confirm.edit.title")}
        description={t("project.confirm.edit.description", { key: pendingEdit?.keyName ?? "", path: pendingEdit?.path ?? "" })}
        cancelLabel={t("project.confirm.cancel")}
        confirmLabel={t("project.confirm.edit.confirm")}
        onConfirm={() => void confirmEdit()}
        onCancel={cancelPending}
      />
      <WriteConfirm
        open={pendingReorder !== null}
        title={t("project.confirm.reorder.title")}
        description={t("project.confirm.reorder.description", { path: pendingReorder?.path ?? "" })}
        cancelLabel={t("project.confirm.cancel")}
        confirmLabel={t("project.confirm.reorder.confirm")}
        onConfirm={() => pendingReorder && void confirmReorder(pendingReorder)}
        onCancel={cancelPending}
      />
      <WriteConfirm
        open={pendingDelete !== null}
        title={t("project.confirm.delete.title")}
        description={t("project.confirm.delete.description", { key: pendingDelete?.keyName ?? "", path: pendingDelete?.path ?? "" })}
        cancelLabel={t("project.confirm.cancel")}
        confirmLabel={t("project.confirm.delete.confirm")}
        destructive
        onConfirm={() => pendingDelete && void confirmDelete(pendingDelete)}
        onCancel={cancelPending}
        returnFocus={takeFocusAfterWrite}
      />
    </div>
  );
}
