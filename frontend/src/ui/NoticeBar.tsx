import { t } from "../i18n/i18n";
import { clearNotice, useAppState } from "../state/store";
import { AlertCircleIcon, CheckCircleIcon, CloseIcon, InfoIcon } from "./icons";

/** The frame's notice strip: one notice at a time, dismissable. */
export function NoticeBar() {
  const notice = useAppState((s) => s.notice);
  const kind = useAppState((s) => s.noticeKind);
  if (notice === "") return null;
  const Icon = kind === "error" ? AlertCircleIcon : kind === "success" ? CheckCircleIcon : InfoIcon;
  return (
    <div class={`notice-bar notice-${kind || "info"}`} role={kind === "error" ? "alert" : "status"}>
      <Icon size={16} />
      <span class="ellipsis notice-text" title={notice}>{notice}</span>
      <button type="button" class="icon-btn sm" title={t("notice.dismiss")} aria-label={t("notice.dismiss")} onClick={clearNotice}>
        <CloseIcon size={14} />
      </button>
    </div>
  );
}

/** The plain notice line of the landing and unlock screens. */
export function NoticeLine() {
  const notice = useAppState((s) => s.notice);
  const kind = useAppState((s) => s.noticeKind);
  if (notice === "") return null;
  return <p class="notice-line muted" role={kind === "error" ? "alert" : "status"}>{notice}</p>;
}
