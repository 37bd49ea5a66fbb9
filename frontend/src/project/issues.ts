// The findings list of the issues panel.

export interface FindingLike {
  id: string;
  env_file_id: string | null;
  key_name?: string | null;
  severity: string;
  finding_type: string;
  message: string;
}

/** At most this many findings are listed; the count chip shows them all. */
export const SHOWN_FINDINGS = 8;

/** Health findings first, then git findings, each in the core's order. */
export function joinFindings(health: readonly FindingLike[], git: readonly FindingLike[]): FindingLike[] {
  return [...health, ...git];
}

export function shownFindings(all: readonly FindingLike[]): FindingLike[] {
  return all.slice(0, SHOWN_FINDINGS);
}

/**
 * The place line under a finding: its file's relative path (empty when the file is not in the
 * detail), or "Project" for a project-wide finding, then " / " and the key when it has one.
 */
export function findingPlace(finding: FindingLike, pathById: ReadonlyMap<string, string>): string {
  const place = finding.env_file_id ? pathById.get(finding.env_file_id) ?? "" : "Project";
  return finding.key_name ? `${place} / ${finding.key_name}` : place;
}
