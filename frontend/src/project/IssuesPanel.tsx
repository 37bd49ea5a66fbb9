// Health and git-safety findings of the open project; a row leads to its file and key.
import { useMemo } from "preact/hooks";
import { setEnvFilter, setSelectedEnvFileId } from "../state/actions";
import type { ProjectDetail } from "../types";
import { BranchIcon } from "./icons";
import { findingPlace, shownFindings, type FindingLike } from "./issues";
import { toneClass } from "./statusTone";
import { t } from "../i18n/i18n";

export function IssuesPanel({ detail }: { detail: ProjectDetail }) {
  const count = (detail.health_count ?? detail.health.length) + detail.git.length;
  const pathById = useMemo(() => new Map(detail.env_files.map((file) => [file.id, file.relative_path])), [detail]);
  const goTo = (finding: FindingLike) => {
    if (finding.env_file_id) setSelectedEnvFileId(finding.env_file_id);
    if (finding.key_name) setEnvFilter(finding.key_name);
  };
  return (
    <section class="pd-issues" aria-label={t("project.issues.header")}>
      <div class="pd-issues-head">
        <span class="pd-caps">{t("project.issues.header")}</span>
        <span class="chip tone-grey">{count}</span>
      </div>
      {count === 0 ? (
        <p class="muted small pd-issues-none">{t("project.issues.none")}</p>
      ) : (
        <ul class="pd-issues-list">
          {shownFindings(detail).map((finding) => (
            <li key={finding.id}>
              <button type="button" class="pd-issue" onClick={() => goTo(finding)} data-tip={`${finding.message}\n${findingPlace(finding, pathById)}`}>
                <BranchIcon size={14} />
                <span class="pd-issue-text">
                  <span class="ellipsis pd-issue-message">{finding.message}</span>
                  <span class="mono muted ellipsis pd-issue-place">
                    {findingPlace(finding, pathById)}
                  </span>
                </span>
                <span class={toneClass(finding.severity)}>{finding.severity}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
