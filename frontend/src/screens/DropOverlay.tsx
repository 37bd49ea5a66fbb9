import { t } from "../i18n/i18n";
import { useAppState } from "../state/store";
import { UploadIcon } from "../ui/icons";

/** Shown while something is dragged over the window; the drop itself is the state's business. */
export function DropOverlay() {
  const dragActive = useAppState((s) => s.dragActive);
  if (!dragActive) return null;
  return (
    <div class="drop-overlay" aria-hidden="true">
      <div class="drop-box">
        <UploadIcon size={40} />
        <span>{t("drop.overlay")}</span>
      </div>
    </div>
  );
}
