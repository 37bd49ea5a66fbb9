// Colour of a small status or severity chip, chosen by its text.

export type StatusTone = "danger" | "muted" | "primary" | "faint";

const DANGER = new Set(["error", "tracked", "missing", "different"]);
const MUTED = new Set(["warning", "empty", "placeholder"]);
const PRIMARY = new Set(["same", "present"]);

export function statusTone(text: string): StatusTone {
  if (DANGER.has(text)) return "danger";
  if (MUTED.has(text)) return "muted";
  if (PRIMARY.has(text)) return "primary";
  return "faint";
}

const TONE_CLASS: Record<StatusTone, string> = {
  danger: "tone-danger",
  muted: "tone-grey",
  primary: "tone-primary",
  faint: "tone-faint",
};

/** Class names of a bordered chip in the tone of its text. */
export function toneClass(text: string): string {
  return `chip pd-tone-chip ${TONE_CLASS[statusTone(text)]}`;
}
