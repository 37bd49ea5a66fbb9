// The project's env files as a folder tree; a file row selects that file.
import { useMemo } from "preact/hooks";
import { FolderIcon, KeyFileIcon } from "../ui/icons";
import { setSelectedEnvFileId } from "../state/actions";
import type { EnvFileDetail } from "../types";
import { compareEnvModes, envModeFor } from "./envModes";
import { buildEnvTree, rowIndent, treeRows } from "./envTree";
import { ModeBadge } from "./ModeBadge";
import { t } from "../i18n/i18n";

export function EnvFileTree({ files, activeId }: { files: EnvFileDetail[]; activeId: string | null }) {
  const rows = useMemo(() => treeRows(buildEnvTree(files, compareEnvModes)), [files]);
  return (
    <div class="pd-tree">
      {rows.map((row) => {
        const indent = { paddingLeft: `${rowIndent(row.depth)}px` };
        if (row.kind === "folder") {
          return (
            <div key={`d:${row.node.path}`} class="pd-tree-folder" style={indent}>
              <FolderIcon size={14} />
              <span class="ellipsis" data-tip={row.node.path} data-tip-cut>{row.node.name}</span>
            </div>
          );
        }
        const file = row.file;
        const active = file.id === activeId;
        return (
          <button
            key={`f:${file.id}`}
            type="button"
            class={`pd-tree-file${active ? " is-active" : ""}`}
            style={indent}
            aria-current={active ? "true" : undefined}
            data-tip={file.relative_path}
            onClick={() => setSelectedEnvFileId(file.id)}
          >
            <KeyFileIcon size={15} />
            <span class="pd-tree-file-text">
              <span class="mono ellipsis pd-tree-file-name">{envModeFor(file.relative_path).file_label}</span>
              <span class="pd-tree-file-count">{t("project.tree.keys", { count: file.entries.length })}</span>
            </span>
            <ModeBadge path={file.relative_path} onActive={active} />
          </button>
        );
      })}
    </div>
  );
}
