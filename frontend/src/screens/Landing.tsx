import { t } from "../i18n/i18n";
import { openEnvFile, openProjectFolder } from "../state/actions";
import { useAppState } from "../state/store";
import { DriveIcon, FolderIcon, KeyFileIcon, LockIcon, ShieldIcon, UploadIcon } from "../ui/icons";
import { Logo } from "../ui/Logo";
import { NoticeLine } from "../ui/NoticeBar";

/** The import card, shown full page before a workspace exists and inside the frame without a project. */
export function LandingCard() {
  const busy = useAppState((s) => s.busy);
  const dragActive = useAppState((s) => s.dragActive);
  return (
    <div class="landing-stack">
      <section class={dragActive ? "landing-card drag" : "landing-card"}>
        <div class="landing-icon"><UploadIcon size={28} /></div>
        <h2 class="landing-heading">{t("landing.heading")}</h2>
        <p class="landing-body muted">{t("landing.body")}</p>
        <div class="landing-actions">
          <button type="button" class="btn btn-primary btn-lg" disabled={busy} onClick={() => void openProjectFolder()}>
            <FolderIcon size={18} />
            {t("landing.openFolder")}
          </button>
          <button type="button" class="btn btn-outline btn-lg" disabled={busy} onClick={() => void openEnvFile()}>
            <KeyFileIcon size={18} />
            {t("landing.openEnvFile")}
          </button>
        </div>
        <div class="landing-badges">
          <span class="badge"><ShieldIcon size={13} />{t("landing.localFirst")}</span>
          <span class="badge"><LockIcon size={13} />{t("landing.encrypted")}</span>
          <span class="badge"><DriveIcon size={13} />{t("landing.noCloud")}</span>
        </div>
        <p class="disclosure muted">{t("landing.disclosure")}</p>
      </section>
      <NoticeLine />
    </div>
  );
}

export function LandingScreen() {
  return (
    <div class="landing-screen">
      <header class="landing-header">
        <Logo size={36} />
        <div>
          <h1 class="brand-title">{t("app.name")}</h1>
          <div class="brand-subtitle muted">{t("app.tagline")}</div>
        </div>
      </header>
      <main class="landing-main">
        <LandingCard />
      </main>
    </div>
  );
}
