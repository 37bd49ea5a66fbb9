// What the dashboard says while the project's folder is missing or could not be checked: which
// folder it looked for, that what shows is the stored copy, and what the user can do about it.
// It stays for as long as the project is shown, unlike the notice of the failed rescan.
import { useState } from "preact/hooks";
import { AlertTriangleIcon, RefreshIcon, TrashIcon } from "../ui/icons";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { deleteProject } from "../state/actions";
import { rescanProject } from "../state/projectActions";
import type { ProjectSummary } from "../types";
import { FOLDER_MISSING_ERROR } from "./fileState";
import { displayPath } from "./paths";
import { t } from "../i18n/i18n";

export function FolderProblem({ project, failure }: { project: ProjectSummary; failure: string }) {
  const [confirmDelete, setConfirmDelete] = useState(false);
  const missing = failure === FOLDER_MISSING_ERROR;
  return (
    <section class="pd-folder-problem" role="region" aria-labelledby="pd-folder-problem-title">
      <AlertTriangleIcon size={18} class="pd-folder-problem-icon" />
      <div class="pd-folder-problem-text">
        <div class="pd-folder-problem-head">
          <h2 id="pd-folder-problem-title" class="pd-folder-problem-title">
            {missing ? t("project.folder.missingTitle") : t("project.folder.notCheckedTitle")}
          </h2>
          <div class="pd-folder-problem-actions">
            <button type="button" class="btn btn-outline btn-sm" onClick={() => void rescanProject()}>
              <RefreshIcon size={14} />
              {t("project.header.rescan")}
            </button>
            <button type="button" class="btn btn-outline btn-sm" onClick={() => setConfirmDelete(true)}>
              <TrashIcon size={14} />
              {t("project.folder.deleteProject")}
            </button>
          </div>
        </div>
        <p class="mono pd-folder-problem-path">{displayPath(project.root_path)}</p>
        <p>{missing ? t("project.folder.missingBody") : t("project.folder.notCheckedBody", { error: failure })}</p>
        <p>
          {t("project.folder.storedCopy")}
          {missing ? ` ${t("project.folder.whatToDo")}` : null}
        </p>
      </div>
      <ConfirmDialog
        open={confirmDelete}
        title={t("sidebar.deleteTitle")}
        description={t("sidebar.deleteBody", { name: project.name })}
        confirmLabel={t("sidebar.deleteConfirm")}
        destructive
        onCancel={() => setConfirmDelete(false)}
        onConfirm={() => {
          setConfirmDelete(false);
          void deleteProject(project.id);
        }}
      />
    </section>
  );
}
