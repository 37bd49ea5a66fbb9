// The env mode chip of a file: its mode label, coloured by label.
import { envModeFor } from "./envModes";

function badgeTone(label: string): string {
  if (label === "EXAMPLE" || label === "LOCAL") return "pd-mode-grey";
  if (label === "DEFAULT") return "pd-mode-default";
  if (label === "PRODUCTION") return "pd-mode-production";
  return "pd-mode-other";
}

export function ModeBadge({ path, onActive = false }: { path: string; onActive?: boolean }) {
  const label = envModeFor(path).mode_label;
  return <span class={`pd-mode ${onActive ? "pd-mode-on-active" : badgeTone(label)}`}>{label}</span>;
}
