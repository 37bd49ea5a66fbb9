// The open project's dashboard: summary strip, env-file tree with issues, and the key table of the
// active env file with its header tools. It changes nothing itself: every write is asked in a
// confirm dialog and then carried out by one of the state's actions.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { AlertTriangleIcon, FileIcon, PlusIcon, RefreshIcon, SearchIcon } from "../ui/icons";
import { memo } from "../ui/memo";
import { tabbables } from "../ui/modal";
import { useWidthBelow } from "../ui/useWidthBelow";
import { setEnvFilter } from "../state/actions";
import { cancelEdit, rescanProject } from "../state/projectActions";
import { activeEnvFile, askWrite, sortedEnvFiles, useAppState } from "../state/store";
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
import { addRequest, type PendingWrite } from "./requests";
import { WriteConfirm } from "./WriteConfirm";
import { t } from "../i18n/i18n";
import "./project.css";

const NO_ENTRIES: MaskedEnvEntry[] = [];
/** Below this width of the key card's header (26rem), the tools give their labels' room to the table. */
const NARROW_TOOLS_BELOW_PX = 417;
/** The parse issues the key card lists under the table: lines not read as an entry or read again, a
 * byte order mark, and a value the dotenv readers read across lines differently. */
const LISTED_PARSE_ISSUES = new Set(["invalid", "duplicate", "encoding", "multiline"]);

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

function ToolsDialog({ tools, files }: { tools: FileTools; files: EnvFileDetail[] }) {
  const compareMatrix = useAppState((s) => s.compareMatrix);
  return <FileToolsDialog tools={tools} files={files} compareMatrix={compareMatrix} />;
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
  "rows" | "filter" | "fileId" | "entries" | "issues" | "fileHash" | "hasFile" | "nextLine" | "editing" | "revealedValues" |
    "revealedExpirations"
> & { active: EnvFileDetail | null };

const NO_ISSUES: ParseIssueRecord[] = [];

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
      issues={active?.parse_issues ?? NO_ISSUES}
      fileHash={active?.file_hash ?? ""}
      hasFile={active !== null}
      nextLine={(active?.entries.length ?? 0) + 1}
      editing={editing}
      revealedValues={revealedValues}
      revealedExpirations={revealedExpirations}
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
  // Held by the state, which ends it once carried out, cancelled or no longer what was asked.
  const pending = useAppState((s) => s.pendingWrite);
  const tools = useFileTools(files, active?.id ?? null);
  const keysHead = useRef<HTMLElement>(null);
  const narrowTools = useWidthBelow(keysHead, NARROW_TOOLS_BELOW_PX);
  const keysCard = useRef<HTMLElement>(null);

  const activeNotRead = active ? notReadReason(active) : null;
  // What shows is what was stored, not the file as it is now: it can be revealed, not changed.
  const storedCopy = scanFailure !== null || activeNotRead !== null;
  useEffect(() => {
    if (storedCopy && editing) cancelEdit();
  }, [storedCopy, editing]);
  // The file tools cannot work on a folder that could not be checked; the compare reads only what is stored.
  const folderProblem = scanFailure !== null;
  useEffect(() => {
    if (folderProblem && tools.tool !== null && tools.tool !== "compare") tools.close();
  }, [folderProblem, tools.tool]);
  const sync = useMemo(() => syncState(files, scanFailure, pending !== null), [files, scanFailure, pending]);

  // The control that opened the add row, which takes the focus back when the row closes unsaved.
  const addRowOpener = useRef<HTMLElement | null>(null);
  const addRowClosed = useRef(false);
  useEffect(() => {
    if (addRow.open || !addRowClosed.current) return;
    addRowClosed.current = false;
    const focused = document.activeElement;
    // The row's box or button held the focus and went with the row; a focus put elsewhere stays.
    if (focused !== null && focused !== document.body) return;
    const card = keysCard.current;
    const usable = (el: HTMLElement | null | undefined) => !!el && !!card && tabbables(card).includes(el);
    const opener = addRowOpener.current;
    const target = usable(opener) ? opener : card?.querySelector<HTMLElement>(".pd-add-bar") ?? card?.querySelector<HTMLElement>(".pd-keys-tools .btn-primary");
    target?.focus();
  }, [addRow.open]);

  if (!detail) return null;

  const mode = active ? envModeFor(active.relative_path) : null;
  const production = mode?.risk === "production";
  const listedIssues = active ? listedParseIssues(active) : [];

  const openAddRow = () => {
    if (!active || storedCopy) return;
    const focused = document.activeElement;
    addRowOpener.current = focused instanceof HTMLElement && focused !== document.body ? focused : null;
    setAddRow((row) => ({ ...row, open: true }));
  };
  const closeAddRow = () => {
    addRowClosed.current = true;
    setAddRow((row) => ({ ...row, open: false, keyError: undefined }));
  };
  const submitAddRow = () => {
    const keyName = addRow.key.trim();
    const problem = keyName === "" ? null : keyNameProblem(keyName);
    if (problem) {
      setAddRow((row) => ({ ...row, keyError: keyProblemText(problem) }));
      return;
    }
    const request = addRequest(active, addRow.key, addRow.value);
    if (request) askWrite({ kind: "add", ...request });
  };
  // What a carried-out write changes in the dashboard's own state: an added key's row closes with
  // its texts cleared, a file tool's dialog closes; a refused tool keeps its reason in the notice.
  const writeDone = (write: PendingWrite, done: boolean) => {
    if (write.kind === "add" && done) setAddRow({ open: false, key: "", value: "" });
    if (write.kind === "tool") {
      if (done) tools.close();
      else tools.noteRefusal();
    }
  };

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
              <button type="button" class="btn btn-outline btn-sm" data-tip={t("project.header.fileActions")} disabled={!active || folderProblem} onClick={() => tools.open("createExisting")}>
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
              onAddInput={(patch) => setAddRow((row) => ({ ...row, ...patch, ...("key" in patch ? { keyError: undefined } : {}) }))}
              onAddSubmit={submitAddRow}
              onAddClose={closeAddRow}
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
      <WriteConfirm onDone={writeDone} />
    </div>
  );
}
