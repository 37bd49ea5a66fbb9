import { useId, useRef } from "preact/hooks";
import { t } from "../i18n/i18n";
import { checkForUpdate, closeDialog, getUpdateState, installUpdate, updateProgress, type UpdateState } from "./updateController";
import { useUpdateState } from "./useUpdate";
import { useModal } from "../ui/modal";

/** The dialog's text for a state of the flow. */
export function updateText(s: UpdateState): string {
  switch (s.status) {
    case "checking":
      return t("update.checking");
    case "available": {
      const available = t("update.available", { next: s.nextVersion, current: s.currentVersion });
      return s.installable ? available : `${available} ${t("update.packageManager")}`;
    }
    case "downloading": {
      const progress = updateProgress(s);
      return progress === null ? t("update.downloading") : t("update.downloadingProgress", { progress });
    }
    case "installing":
      return t("update.installing");
    case "up-to-date":
      return t("update.upToDate", { version: s.currentVersion });
    case "failed":
      return t("update.failed");
    default:
      return "";
  }
}

export function UpdateDialog() {
  const s = useUpdateState();
  const dialogRef = useRef<HTMLDialogElement>(null);
  const busy = s.status === "checking" || s.status === "downloading" || s.status === "installing";

  const id = useId();
  useModal(dialogRef, s.dialogOpen);

  const progress = updateProgress(s);
  const text = updateText(s);
  return (
    <dialog
      ref={dialogRef}
      class="update-dialog"
      role="alertdialog"
      aria-labelledby={`${id}-title`}
      aria-describedby={`${id}-text`}
      onCancel={(event) => {
        event.preventDefault();
        closeDialog();
      }}
      onClose={() => {
        // Closed by the browser itself while the flow still wants it shown (a download in flight).
        const dialog = dialogRef.current;
        if (dialog && !dialog.open && getUpdateState().dialogOpen && typeof dialog.showModal === "function") {
          dialog.showModal();
        }
      }}
    >
      {s.dialogOpen ? (
        <div class="dialog-body">
          <h2 id={`${id}-title`} class="dialog-title">
            {s.status === "available" ? t("update.titleAvailable") : t("update.title")}
          </h2>
          {/* Always present, so that screen readers announce each new state of the flow. */}
          <p id={`${id}-text`} class="dialog-description" role="status" aria-live="polite">{text}</p>
          {s.status === "available" && s.releaseNotes !== "" ? <pre class="release-notes">{s.releaseNotes}</pre> : null}
          {s.status === "downloading" ? (
            <div
              class="progress"
              role="progressbar"
              aria-label={t("a11y.update.progress")}
              aria-valuenow={progress ?? undefined}
              aria-valuemin={0}
              aria-valuemax={100}
            >
              <div class="progress-fill" style={{ width: `${progress ?? 15}%` }} />
            </div>
          ) : null}
          <div class="dialog-footer">
            {/* Disabled while busy, yet focusable: it is the dialog's one control while checking. */}
            <button
              type="button"
              class="btn btn-outline"
              aria-disabled={busy ? "true" : undefined}
              onClick={() => {
                if (!busy) closeDialog();
              }}
            >
              {s.status === "available" && s.installable ? t("update.later") : t("update.close")}
            </button>
            {s.status === "available" && s.installable ? (
              <button type="button" class="btn btn-primary" onClick={() => void installUpdate()}>{t("update.install")}</button>
            ) : null}
            {s.status === "failed" ? (
              <button type="button" class="btn btn-primary" onClick={() => void checkForUpdate()}>{t("update.retry")}</button>
            ) : null}
          </div>
        </div>
      ) : null}
    </dialog>
  );
}
