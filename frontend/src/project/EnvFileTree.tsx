// The project's env files as a folder tree; a file row selects that file. The tree is one Tab
// stop: Up and Down walk its file rows, Home and End go to the first and the last; a folder is the
// label of its group, not a stop.
import type { JSX } from "preact";
import { useId, useLayoutEffect, useMemo, useRef } from "preact/hooks";
import { AlertTriangleIcon, FolderIcon, KeyFileIcon } from "../ui/icons";
import { rovingKeyTarget, TREE_KEYS } from "../ui/roving";
import { setSelectedEnvFileId } from "../state/actions";
import type { EnvFileDetail } from "../types";
import { compareEnvModes, envModeFor } from "./envModes";
import { buildEnvTree, rowIndent, type EnvTreeNode } from "./envTree";
import { notReadReason } from "./fileState";
import { ModeBadge } from "./ModeBadge";
import { t } from "../i18n/i18n";

const FILE_ROW = "[role=treeitem]";

export function EnvFileTree({ files, activeId }: { files: EnvFileDetail[]; activeId: string | null }) {
  const root = useMemo(() => buildEnvTree(files, compareEnvModes), [files]);
  const treeRef = useRef<HTMLDivElement>(null);
  const stop = useRef<HTMLElement | null>(null);
  const labelIds = useId();

  const fileRows = () => Array.from(treeRef.current?.querySelectorAll<HTMLElement>(FILE_ROW) ?? []);
  // Where Tab enters the tree: the chosen file, else the first.
  const entryRow = (rows: HTMLElement[]) => rows.find((row) => row.dataset.fileId === activeId) ?? rows[0] ?? null;
  // The rows' tabindex is set here rather than rendered, so that an arrow key moves the one Tab
  // stop between two rows without rendering the tree's hundreds of rows again.
  const moveStop = (row: HTMLElement | null) => {
    if (stop.current === row) return;
    if (stop.current) stop.current.tabIndex = -1;
    if (row) row.tabIndex = 0;
    stop.current = row;
  };
  // A render may bring new rows, which are stops until told otherwise; a focused row keeps the stop.
  useLayoutEffect(() => {
    const rows = fileRows();
    const home = rows.find((row) => row === document.activeElement) ?? entryRow(rows);
    for (const row of rows) {
      const tabIndex = row === home ? 0 : -1;
      if (row.tabIndex !== tabIndex) row.tabIndex = tabIndex;
    }
    stop.current = home;
  }, [root, activeId]);

  if (files.length === 0) return null;

  const onKeyDown = (event: KeyboardEvent) => {
    const rows = fileRows();
    const index = rows.indexOf(event.target as HTMLElement);
    if (index === -1) return;
    const next = rovingKeyTarget(event.key, index, rows.length, TREE_KEYS);
    if (next === null) return;
    event.preventDefault();
    // A key moved it, so the ring shows even when a click had put the focus in the tree.
    rows[next].focus({ focusVisible: true });
  };

  const fileRow = (file: EnvFileDetail, depth: number) => {
    const active = file.id === activeId;
    const notRead = notReadReason(file);
    return (
      <button
        key={`f:${file.id}`}
        type="button"
        role="treeitem"
        aria-level={depth + 1}
        class={`pd-tree-file${active ? " is-active" : ""}${notRead !== null ? " is-not-read" : ""}`}
        style={{ paddingLeft: `${rowIndent(depth)}px` }}
        aria-current={active ? "true" : undefined}
        data-file-id={file.id}
        data-tip={file.relative_path}
        onClick={() => setSelectedEnvFileId(file.id)}
      >
        <KeyFileIcon size={15} />
        <span class="mono ellipsis pd-tree-file-name">{envModeFor(file.relative_path).file_label}</span>
        <span class="pd-tree-file-meta">
          <span class="ellipsis pd-tree-file-count">
            {t(notRead !== null ? "project.tree.storedKeys" : "project.tree.keys", { count: file.entries.length })}
          </span>
          <ModeBadge path={file.relative_path} onActive={active} />
        </span>
        {notRead !== null ? (
          <span class="pd-tree-file-why">
            <AlertTriangleIcon size={12} />
            {notRead}
          </span>
        ) : null}
      </button>
    );
  };
  const level = (node: EnvTreeNode<EnvFileDetail>, depth: number): JSX.Element[] => [
    ...node.children.map((folder) => {
      const labelId = `${labelIds}-${encodeURIComponent(folder.path)}`;
      return (
        <div key={`d:${folder.path}`} role="group" aria-labelledby={labelId} class="pd-tree-group">
          <div id={labelId} class="pd-tree-folder" style={{ paddingLeft: `${rowIndent(depth)}px` }}>
            <FolderIcon size={14} />
            <span class="ellipsis" data-tip={folder.path} data-tip-cut>{folder.name}</span>
          </div>
          {level(folder, depth + 1)}
        </div>
      );
    }),
    ...node.files.map((file) => fileRow(file, depth)),
  ];

  return (
    <div
      ref={treeRef}
      class="pd-tree"
      role="tree"
      aria-label={t("project.tree.header")}
      onKeyDown={onKeyDown}
      // The stop follows the focus inside the tree; once the focus has left, Tab comes back to the chosen file.
      onFocusIn={(event) => {
        const row = (event.target as Element).closest<HTMLElement>(FILE_ROW);
        if (row) moveStop(row);
      }}
      onFocusOut={(event) => {
        if (!treeRef.current?.contains(event.relatedTarget as Node | null)) moveStop(entryRow(fileRows()));
      }}
    >
      {level(root, 0)}
    </div>
  );
}
