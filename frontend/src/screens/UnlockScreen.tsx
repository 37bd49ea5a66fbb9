import { t } from "../i18n/i18n";
import { setPassphrase, unlock } from "../state/actions";
import { useAppState } from "../state/store";
import { LockIcon } from "../ui/icons";
import { Logo } from "../ui/Logo";
import { NoticeLine } from "../ui/NoticeBar";

export function UnlockScreen() {
  const passphrase = useAppState((s) => s.passphrase);
  const busy = useAppState((s) => s.busy);
  return (
    <main class="unlock-screen">
      <div class="unlock-column">
        <div class="unlock-heading">
          <Logo size={40} />
          <div>
            <h1 class="brand-title">{t("app.name")}</h1>
            <div class="brand-subtitle muted">{t("unlock.subtitle")}</div>
          </div>
        </div>
        <form
          class="card unlock-card"
          onSubmit={(event) => {
            event.preventDefault();
            void unlock();
          }}
        >
          <p class="muted">{t("unlock.body")}</p>
          <label class="field">
            <span class="field-label">{t("unlock.label")}</span>
            <input
              class="input"
              type="password"
              autocomplete="current-password"
              value={passphrase}
              onInput={(event) => setPassphrase((event.target as HTMLInputElement).value)}
              onKeyDown={(event) => {
                // Enter always sends, also with an empty field or while a call is in flight.
                if (event.key === "Enter") {
                  event.preventDefault();
                  void unlock();
                }
              }}
            />
          </label>
          <button type="submit" class="btn btn-primary btn-block" disabled={busy || passphrase === ""}>
            <LockIcon size={16} />
            {t("unlock.submit")}
          </button>
        </form>
        <p class="disclosure muted">{t("unlock.disclosure")}</p>
        <NoticeLine />
      </div>
    </main>
  );
}
