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

/** Class names of a chip in the tone of its text (styled in project.css). */
export function toneClass(text: string): string {
  return `mv-chip mv-tone-${statusTone(text)}`;
}
