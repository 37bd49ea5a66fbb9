import type { KeySearchResult } from "../types";

export interface SearchGroup {
  label: string;
  results: KeySearchResult[];
}

/** Groups by "project / relative path": groups in order of their first result, results in reply order. */
export function groupSearchResults(results: readonly KeySearchResult[]): SearchGroup[] {
  const groups = new Map<string, SearchGroup>();
  for (const result of results) {
    const label = `${result.project_name} / ${result.relative_path}`;
    let group = groups.get(label);
    if (!group) {
      group = { label, results: [] };
      groups.set(label, group);
    }
    group.results.push(result);
  }
  return Array.from(groups.values());
}

export const SEARCH_DELAY_MS = 180;
export const MIN_SEARCH_LENGTH = 2;

/** Runs searches for a text box: short texts empty the results at once, others after a pause. */
export function createSearchScheduler(run: (query: string) => void, delayMs = SEARCH_DELAY_MS) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    /** Called after every change of the text. Returns whether the panel may show. */
    change(text: string): boolean {
      cancel();
      const trimmed = text.trim();
      if (trimmed.length < MIN_SEARCH_LENGTH) {
        run("");
        return false;
      }
      timer = setTimeout(() => {
        timer = null;
        run(trimmed);
      }, delayMs);
      return true;
    },
    cancel,
  };
}

/** The option that an arrow key moves to among `count` options; -1 is the text box itself. */
export function nextActiveOption(key: string, active: number, count: number): number | null {
  if (count === 0) return null;
  if (key === "ArrowDown") return Math.min(active + 1, count - 1);
  if (key === "ArrowUp") return Math.max(active - 1, -1);
  if (key === "Home" && active >= 0) return 0;
  if (key === "End" && active >= 0) return count - 1;
  return null;
}
