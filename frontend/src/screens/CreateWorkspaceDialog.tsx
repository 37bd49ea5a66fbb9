import { useEffect, useId, useRef, useState } from "preact/hooks";
import { t } from "../i18n/i18n";
import { displayPath } from "../project/paths";
import { createWorkspaceAndImport, setPendingImportTarget } from "../state/actions";
import { getState, useAppState } from "../state/store";
import { AlertTriangleIcon, CloseIcon, KeyIcon, LockIcon } from "../ui/icons";
import { useModal } from "../ui/modal";

export const MIN_PASSPHRASE = 8;

/** What the dialog's own checks say about the two fields. */
export function passphraseChecks(passphrase: string, confirmation: string) {
  const length = Array.from(passphrase).length;
  return {
    tooShort: length >= 1 && length < MIN_PASSPHRASE ? length : null,
    mismatch: confirmation !== "" && confirmation !== passphrase,
    acceptable: length >= MIN_PASSPHRASE && confirmation === passphrase,
  };
}

export function CreateWorkspaceDialog() {
  const pending = useAppState((s) => s.pendingImportTarget);
  const busy = useAppState((s) => s.busy);
  const unlocked = useAppState((s) => s.workspace.unlocked);
  const [passphrase, setPassphrase] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const dialogRef = useRef<HTMLDialogElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  const id = useId();
  // A new target (or the dialog opening) starts with empty fields, and no passphrase outlives an
  // unlock or a lock.
  useEffect(() => {
    setPassphrase("");
    setConfirmation("");
    if (pending && dialogRef.current?.open) inputRef.current?.focus();
  }, [pending, unlocked]);
  useModal(dialogRef, pending !== null, { initialFocus: () => inputRef.current });

  const checks = passphraseChecks(passphrase, confirmation);
  const canSubmit = !busy && checks.acceptable;
  const submit = () => {
    if (canSubmit) void createWorkspaceAndImport(passphrase);
  };

  return (
    <dialog
      ref={dialogRef}
      class="create-dialog"
      aria-labelledby={`${id}-title`}
      aria-describedby={`${id}-body`}
      onCancel={(event) => event.preventDefault()}
      onKeyDown={(event) => {
        if (event.key === "Escape") event.preventDefault();
      }}
      onClose={() => {
        // Only the close button or a successful import end the dialog.
        const dialog = dialogRef.current;
        if (dialog && !dialog.open && getState().pendingImportTarget && typeof dialog.showModal === "function") {
          dialog.showModal();
        }
      }}
    >
      {pending ? (
        <div class="dialog-body">
          <div class="create-head">
            <div class="create-icon"><KeyIcon size={20} /></div>
            <div class="create-head-text">
              <h2 id={`${id}-title`} class="dialog-title">{t("create.title")}</h2>
              <p id={`${id}-body`} class="muted small">{t("create.body")}</p>
            </div>
            <button
              type="button"
              class="icon-btn"
              data-tip={t("create.cancelImport")}
              aria-label={t("create.cancelImport")}
              onClick={() => setPendingImportTarget(null)}
            >
              <CloseIcon size={16} />
            </button>
          </div>
          <div class="info-box">
            <div class="small muted">{pending.target.kind === "env_file" ? t("create.envFile") : t("create.projectFolder")}</div>
            <div class="mono ellipsis" data-tip={displayPath(pending.target.path)} data-tip-cut>{displayPath(pending.target.path)}</div>
          </div>
          <div class="info-box">
            <div class="small strong icon-line">
              <LockIcon size={14} />
              {t("create.policyTitle")}
            </div>
            <div class="small muted">{t("create.policyBody")}</div>
          </div>
          <label class="field">
            <span class="field-label">{t("create.passphrase")}</span>
            <input
              ref={inputRef}
              class="input"
              type="password"
              autocomplete="new-password"
              placeholder={t("create.passphrasePlaceholder")}
              aria-invalid={checks.tooShort !== null}
              aria-describedby={checks.tooShort !== null ? `${id}-short` : undefined}
              value={passphrase}
              onInput={(event) => setPassphrase((event.target as HTMLInputElement).value)}
            />
            {checks.tooShort !== null ? <span id={`${id}-short`} class="field-error">{t("create.tooShort", { n: checks.tooShort })}</span> : null}
          </label>
          <label class="field">
            <span class="field-label">{t("create.confirm")}</span>
            <input
              class="input"
              type="password"
              autocomplete="new-password"
              placeholder={t("create.confirmPlaceholder")}
              aria-invalid={checks.mismatch}
              aria-describedby={checks.mismatch ? `${id}-mismatch` : undefined}
              value={confirmation}
              onInput={(event) => setConfirmation((event.target as HTMLInputElement).value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  submit();
                }
              }}
            />
            {checks.mismatch ? <span id={`${id}-mismatch`} class="field-error">{t("create.mismatch")}</span> : null}
          </label>
          <p class="small muted">
            <AlertTriangleIcon size={13} class="icon-inline" />
            <strong>{t("create.important")}</strong>
            {t("create.importantBody")}
          </p>
          <button type="button" class="btn btn-primary btn-block btn-lg" disabled={!canSubmit} onClick={submit}>
            {t("create.submit")}
          </button>
        </div>
      ) : null}
    </dialog>
  );
}
