import { useRef, useState } from "preact/hooks";
import { t } from "../i18n/i18n";
import { deleteProject, lock, openEnvFile, openProjectFolder, refreshProjects, setSelectedProjectId } from "../state/actions";
import { useAppState } from "../state/store";
import type { ProjectSummary } from "../types";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { FolderIcon, KeyFileIcon, LockIcon, RefreshIcon, TrashIcon } from "../ui/icons";
import { Logo } from "../ui/Logo";

export function Sidebar() {
  const projects = useAppState((s) => s.projects);
  const selectedId = useAppState((s) => s.selectedProjectId);
  const [toDelete, setToDelete] = useState<ProjectSummary | null>(null);
  const listRef = useRef<HTMLUListElement>(null);
  // The dialog closes before the project goes: the focus then moves on to a neighbouring row
  // (the next, else the one before), or the list's refresh button when it was the last.
  const afterDelete = useRef<HTMLElement | null>(null);
  const neighbourOf = (id: string): HTMLElement | null => {
    const rows = Array.from(listRef.current?.querySelectorAll<HTMLElement>(".project-row-main") ?? []);
    const at = rows.findIndex((row) => row.dataset.projectId === id);
    return rows[at + 1] ?? rows[at - 1] ?? listRef.current?.parentElement?.querySelector<HTMLElement>(".sidebar-section-head button") ?? null;
  };

  return (
    <aside class="sidebar">
      <div class="sidebar-head">
        <Logo size={32} />
        <div class="sidebar-brand">
          <div class="brand-title">{t("app.name")}</div>
          <div class="small muted">{t("sidebar.unlocked")}</div>
        </div>
        <button type="button" class="icon-btn" data-tip={t("sidebar.lock")} aria-label={t("sidebar.lock")} onClick={() => void lock()}>
          <LockIcon size={16} />
        </button>
      </div>
      <div class="sidebar-imports">
        <button type="button" class="btn btn-outline btn-sm" data-tip={t("sidebar.folderTooltip")} onClick={() => void openProjectFolder()}>
          <FolderIcon size={14} />
          {t("sidebar.folder")}
        </button>
        <button type="button" class="btn btn-outline btn-sm" data-tip={t("sidebar.envTooltip")} onClick={() => void openEnvFile()}>
          <KeyFileIcon size={14} />
          <span class="mono">{t("sidebar.env")}</span>
        </button>
      </div>
      <nav class="sidebar-projects" aria-label={t("sidebar.projects")}>
        <div class="sidebar-section-head">
          <span class="section-label">{t("sidebar.projects")}</span>
          <button
            type="button"
            class="icon-btn sm"
            data-tip={t("sidebar.refreshProjects")}
            aria-label={t("sidebar.refreshProjects")}
            onClick={() => void refreshProjects(false)}
          >
            <RefreshIcon size={13} />
          </button>
        </div>
        <ul class="project-list" ref={listRef}>
          {projects.map((project) => (
            <li key={project.id} class={project.id === selectedId ? "project-row selected" : "project-row"}>
              <button
                type="button"
                class="project-row-main"
                data-project-id={project.id}
                aria-current={project.id === selectedId ? "true" : undefined}
                onClick={() => setSelectedProjectId(project.id)}
              >
                <span class="project-name ellipsis" data-tip={project.name} data-tip-cut>{project.name}</span>
                <span class="project-counts mono">
                  {t("sidebar.counts", { files: project.env_file_count, keys: project.key_count })}
                </span>
              </button>
              <button
                type="button"
                class="icon-btn sm project-delete"
                data-tip={t("sidebar.delete", { name: project.name })}
                aria-label={t("sidebar.delete", { name: project.name })}
                onClick={() => setToDelete(project)}
              >
                <TrashIcon size={13} />
              </button>
            </li>
          ))}
        </ul>
      </nav>
      <ConfirmDialog
        open={toDelete !== null}
        title={t("sidebar.deleteTitle")}
        description={toDelete ? t("sidebar.deleteBody", { name: toDelete.name }) : ""}
        confirmLabel={t("sidebar.deleteConfirm")}
        destructive
        onCancel={() => setToDelete(null)}
        returnFocus={() => {
          const next = afterDelete.current;
          afterDelete.current = null;
          return next;
        }}
        onConfirm={() => {
          const project = toDelete;
          if (project) afterDelete.current = neighbourOf(project.id);
          setToDelete(null);
          if (project) void deleteProject(project.id);
        }}
      />
    </aside>
  );
}
