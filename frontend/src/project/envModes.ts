// The env mode of a file, from its relative path alone: badge label, production risk, sort rank.

export interface EnvMode {
  mode_label: string;
  file_label: string;
  risk: "production" | "normal";
  sort_rank: number;
}

const SORT_RANKS: Record<string, number> = {
  EXAMPLE: 10,
  DEFAULT: 20,
  LOCAL: 30,
  DEVELOPMENT: 40,
  DEV: 41,
  TEST: 50,
  STAGING: 60,
  STAGE: 61,
  PREVIEW: 62,
  PRODUCTION: 70,
};
const OTHER_RANK = 100;

function modeLabelFor(fileName: string): string {
  if (fileName === ".env") return "DEFAULT";
  if (fileName === ".env.local") return "LOCAL";
  if (fileName === ".env.example") return "EXAMPLE";
  let label: string;
  if (fileName.startsWith(".env.")) {
    let rest = fileName.slice(".env.".length);
    if (rest.endsWith(".local")) rest = rest.slice(0, -".local".length);
    label = rest.replace(/[^A-Za-z0-9]+/g, " ").trim().toUpperCase();
  } else {
    label = fileName;
  }
  if (label === "") label = "ENV";
  if (label === "PROD") label = "PRODUCTION";
  return label;
}

export function envModeFor(relativePath: string): EnvMode {
  const normalized = relativePath.replace(/\\/g, "/");
  const slash = normalized.lastIndexOf("/");
  const fileLabel = slash >= 0 ? normalized.slice(slash + 1) : normalized;
  const modeLabel = modeLabelFor(fileLabel);
  return {
    mode_label: modeLabel,
    file_label: fileLabel,
    risk: modeLabel === "PRODUCTION" ? "production" : "normal",
    sort_rank: Object.prototype.hasOwnProperty.call(SORT_RANKS, modeLabel) ? SORT_RANKS[modeLabel] : OTHER_RANK,
  };
}

/** Mode order: rank, then mode label, then relative path (both locale-aware). */
export function compareEnvModes(a: { relative_path: string }, b: { relative_path: string }): number {
  const ma = envModeFor(a.relative_path);
  const mb = envModeFor(b.relative_path);
  if (ma.sort_rank !== mb.sort_rank) return ma.sort_rank - mb.sort_rank;
  const byLabel = ma.mode_label.localeCompare(mb.mode_label);
  if (byLabel !== 0) return byLabel;
  return a.relative_path.localeCompare(b.relative_path);
}

/** A sorted copy; the input list is left as it was. */
export function sortEnvFilesByMode<T extends { relative_path: string }>(files: readonly T[]): T[] {
  return files.slice().sort(compareEnvModes);
}
