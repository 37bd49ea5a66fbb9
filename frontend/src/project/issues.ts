// The findings list of the issues panel.
import { t } from "../i18n/i18n";

export interface FindingLike {
  id: string;
  env_file_id: string | null;
  key_name?: string | null;
  severity: string;
  finding_type: string;
  message: string;
}

export interface FindingSources {
  health: readonly FindingLike[];
  git: readonly FindingLike[];
}

/**
 * At most this many findings are listed; the count chip shows them all. The page's form of a
 * detail carries this many of each severity (src/modules/projects/detail.hpp): keep the two in step.
 */
export const SHOWN_FINDINGS = 8;

const SEVERITY_RANK = ["error", "warning", "info"];

function rankOf(severity: string): number {
  const rank = SEVERITY_RANK.indexOf(severity);
  return rank < 0 ? SEVERITY_RANK.length : rank;
}

/**
 * The first `limit` findings ranked by severity (error, warning, info, then any other), git
 * before health within a rank (a plaintext copy that git would pick up outweighs a missing key),
 * the core's order otherwise. One pass, keeping at most `limit` per rank and source: a project
 * may have hundreds of thousands.
 */
export function rankFindings(health: readonly FindingLike[], git: readonly FindingLike[], limit = SHOWN_FINDINGS): FindingLike[] {
  const buckets: FindingLike[][] = Array.from({ length: (SEVERITY_RANK.length + 1) * 2 }, () => []);
  const collect = (findings: readonly FindingLike[], source: number) => {
    for (const finding of findings) {
      const bucket = buckets[rankOf(finding.severity) * 2 + source];
      if (bucket.length < limit) bucket.push(finding);
    }
  };
  collect(git, 0);
  collect(health, 1);
  return buckets.flat().slice(0, limit);
}

const shownCache = new WeakMap<FindingSources, FindingLike[]>();

/** The findings the panel lists for a detail, ranked once per detail object. */
export function shownFindings(detail: FindingSources): FindingLike[] {
  let shown = shownCache.get(detail);
  if (!shown) {
    shown = rankFindings(detail.health, detail.git);
    shownCache.set(detail, shown);
  }
  return shown;
}

/**
 * The place line under a finding: its file's relative path (empty when the file is not in the
 * detail), or "Project" for a project-wide finding, then " / " and the key when it has one.
 */
export function findingPlace(finding: FindingLike, pathById: ReadonlyMap<string, string>): string {
  const place = finding.env_file_id ? pathById.get(finding.env_file_id) ?? "" : t("project.issues.project");
  return finding.key_name ? `${place} / ${finding.key_name}` : place;
}
