import { t } from "../i18n/i18n";
import { displayPath } from "../project/paths";
import { refreshProjects } from "../state/actions";
import { selectedProject, useAppState } from "../state/store";
import { DownloadIcon, RefreshIcon, SpinnerIcon } from "../ui/icons";
import { checkForUpdate } from "../update/updateController";
import { useUpdateState } from "../update/useUpdate";
import { KeySearch } from "./KeySearch";
import { ThemeSwitch } from "./ThemeSwitch";

function UpdateButton() {
  const { status } = useUpdateState();
  const working = status === "checking" || status === "downloading" || status === "installing";
  return (
    <button
      type="button"
      class="icon-btn outline"
      data-tip={t("header.checkUpdates")}
      aria-label={t("header.checkUpdates")}
      disabled={working}
      onClick={() => void checkForUpdate()}
    >
      {status === "checking" ? <SpinnerIcon size={16} /> : <DownloadIcon size={16} />}
    </button>
  );
}

export function Header() {
  // The open project is the selected one, also while its detail loads or after that failed; a
  // detail of the same project stands in before the list has it.
  const shown = useAppState((s) => {
    const detailProject = s.detail?.project.id === s.selectedProjectId ? s.detail?.project ?? null : null;
    return selectedProject(s) ?? detailProject;
  });
  return (
    <header class="frame-header">
      <div class="frame-header-title">
        <div class="frame-path mono ellipsis" data-tip={shown ? displayPath(shown.root_path) : undefined} data-tip-cut>
          {shown ? displayPath(shown.root_path) : t("header.noProject")}
        </div>
        <h1 class="frame-title ellipsis" data-tip={shown?.name} data-tip-cut>{shown ? shown.name : t("header.importToBegin")}</h1>
      </div>
      <div class="frame-header-tools">
        <KeySearch />
        <ThemeSwitch />
        <UpdateButton />
        <button type="button" class="btn btn-outline btn-sm frame-refresh" data-tip={t("header.refresh")} onClick={() => void refreshProjects(false)}>
          <RefreshIcon size={14} />
          <span class="frame-refresh-label">{t("header.refresh")}</span>
        </button>
      </div>
    </header>
  );
}
