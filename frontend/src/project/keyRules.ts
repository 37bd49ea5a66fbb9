// Pure rules of the key table: filtering, status badges, countdowns and reorder moves.

/** The fields of an entry that the table's rules read. */
export interface EntryLike {
  id: string;
  key_name: string;
  is_empty: boolean;
  is_placeholder: boolean;
}

export interface ReorderItem {
  entry_id: string;
  new_line_number: number;
}

/** How long a revealed value stays in clear. */
export const REVEAL_MS = 12_000;

// The lower-case key names of an entry list, made once per list (a detail's lists never change),
// and the last filter's result, which a longer filter only narrows: typing into the filter of a
// file of thousands of keys then costs a pass over the names already matched.
// The same rows come back as the same list, so nothing downstream works them over again.
const lowerNames = new WeakMap<readonly unknown[], string[]>();
const lastFilter = new WeakMap<readonly unknown[], { needle: string; indexes: number[]; rows: unknown[] }>();
const unfiltered = new WeakMap<readonly unknown[], unknown[]>();

/** Rows shown for a filter: key names containing the trimmed filter, ignoring letter case. */
export function filterEntries<T extends { key_name: string }>(entries: readonly T[], filter: string): T[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") {
    let all = unfiltered.get(entries) as T[] | undefined;
    if (!all) {
      all = entries.slice();
      unfiltered.set(entries, all);
    }
    return all;
  }
  let names = lowerNames.get(entries);
  if (!names) {
    names = entries.map((entry) => entry.key_name.toLowerCase());
    lowerNames.set(entries, names);
  }
  const last = lastFilter.get(entries);
  const indexes: number[] = [];
  if (last && needle.includes(last.needle)) {
    for (const index of last.indexes) if (names[index].includes(needle)) indexes.push(index);
  } else {
    for (let index = 0; index < names.length; index++) if (names[index].includes(needle)) indexes.push(index);
  }
  if (last && indexes.length === last.indexes.length && indexes.every((index, at) => index === last.indexes[at])) {
    lastFilter.set(entries, { ...last, needle });
    return last.rows as T[];
  }
  const rows = indexes.length === entries.length ? filterEntries(entries, "") : indexes.map((index) => entries[index]);
  lastFilter.set(entries, { needle, indexes, rows });
  return rows;
}

export type EntryStatus = "empty" | "placeholder" | "secret";

export function entryStatus(entry: Pick<EntryLike, "is_empty" | "is_placeholder">): EntryStatus {
  if (entry.is_empty) return "empty";
  if (entry.is_placeholder) return "placeholder";
  return "secret";
}

/** Whole seconds until a revealed value hides, rounded up; 0 or less means the chip is gone. */
export function secondsLeft(expiresAt: number, now: number): number {
  return Math.ceil((expiresAt - now) / 1000);
}

/**
 * Moves `from` to the position of `to` within the given list and returns a new list. The entries in
 * between shift by one towards the old place.
 */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const next = list.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

/**
 * The reorder request for dropping `draggedId` on `targetId`: every entry of the file, in the new
 * order, numbered from 1. Positions come from the file's full entry list, never from the filtered
 * rows. Null when nothing would move (same row, or an id not in the file).
 */
export function reorderItems(
  entries: readonly { id: string }[],
  draggedId: string,
  targetId: string,
): ReorderItem[] | null {
  if (draggedId === targetId) return null;
  const from = entries.findIndex((entry) => entry.id === draggedId);
  const to = entries.findIndex((entry) => entry.id === targetId);
  if (from < 0 || to < 0) return null;
  return moveItem(entries, from, to).map((entry, index) => ({
    entry_id: entry.id,
    new_line_number: index + 1,
  }));
}

// Drawing a drag: where each row sits while one is being moved, which row the pointer is over,
// and how fast the list scrolls when the pointer nears its edges. Offsets are in the list's own
// coordinates (the scroll container's content), so they hold wherever the list is scrolled.

/** Where a row lies in the list: its top and its height. */
export interface RowBox {
  start: number;
  size: number;
}

export interface DragState {
  mode: "pointer" | "keyboard";
  /** Index of the dragged row among the shown rows. */
  from: number;
  /** Index of the row it would be put in place of. */
  over: number;
  /** How far the pointer carried the row since the press, scrolling included (pointer mode). */
  dy: number;
  /** The list scrolls by itself under the held pointer: the row is drawn in the place it would take. */
  scrolling?: boolean;
}

/** How far row `index` is drawn from its place while a drag is under way. */
export function rowOffset(drag: DragState, index: number, boxes: readonly RowBox[]): number {
  const { from, over } = drag;
  const moved = boxes[from]?.size ?? 0;
  if (index === from) {
    if (drag.mode === "pointer" && !drag.scrolling) return drag.dy;
    if (over > from) return boxes[over].start + boxes[over].size - (boxes[from].start + moved);
    if (over < from) return boxes[over].start - boxes[from].start;
    return 0;
  }
  if (from < over && index > from && index <= over) return -moved;
  if (over < from && index >= over && index < from) return moved;
  return 0;
}

/** Index of the row at `offset`, the first or last row when the offset lies before or after them; -1 without rows. */
export function rowAt(boxes: readonly RowBox[], offset: number): number {
  let low = 0;
  let high = boxes.length - 1;
  if (high < 0) return -1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (boxes[middle].start <= offset) low = middle;
    else high = middle - 1;
  }
  return low;
}

/** The part of the list a user can see, in window coordinates. */
export interface ListView {
  left: number;
  right: number;
  /** Below the sticky header. */
  top: number;
  /** The lower of the view's bottom and the last row's bottom. */
  bottom: number;
}

export function insideView(view: ListView, x: number, y: number): boolean {
  return x >= view.left && x <= view.right && y >= view.top && y <= view.bottom;
}

/** Band along the top and bottom edges of the view in which a drag scrolls the list. */
export const AUTO_SCROLL_EDGE = 48;
/** Fastest scroll, in pixels per frame, reached at and beyond an edge. */
export const AUTO_SCROLL_MAX = 24;

/** Pixels to scroll by in one frame for a pointer at `y` over a view from `top` to `bottom`. */
export function autoScrollStep(y: number, top: number, bottom: number): number {
  const edge = Math.min(AUTO_SCROLL_EDGE, (bottom - top) / 3);
  if (edge <= 0) return 0;
  if (y < top + edge) return -Math.ceil(AUTO_SCROLL_MAX * Math.min(1, (top + edge - y) / edge));
  if (y > bottom - edge) return Math.ceil(AUTO_SCROLL_MAX * Math.min(1, (y - (bottom - edge)) / edge));
  return 0;
}

/**
 * Where a key press moves a picked-up row: the arrows by one, Page Up and Page Down by `page`
 * rows, Home and End to either end, clamped to the list. Null for any other key.
 */
export function keyboardTarget(key: string, over: number, count: number, page: number): number | null {
  let next: number;
  switch (key) {
    case "ArrowUp":
    case "ArrowLeft":
      next = over - 1;
      break;
    case "ArrowDown":
    case "ArrowRight":
      next = over + 1;
      break;
    case "PageUp":
      next = over - Math.max(1, page);
      break;
    case "PageDown":
      next = over + Math.max(1, page);
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = count - 1;
      break;
    default:
      return null;
  }
  return Math.min(Math.max(next, 0), Math.max(count - 1, 0));
}

/**
 * A shown row's position among all the file's entries, counted from 1, whatever the filter shows:
 * the place a dropped entry takes among them (its line may differ where the file has blank or
 * comment lines). 0 when it is not in the list.
 */
export function entryPosition(entries: readonly { id: string }[], id: string | undefined): number {
  if (id === undefined) return 0;
  return entries.findIndex((entry) => entry.id === id) + 1;
}

// Where a moved key lands. The core takes the key's first line out and puts it right after the
// first line of the key before its new place (after the target when it moves down), or before
// the file's first entry line when it becomes the first key; blank and comment lines stay where
// they are, so the line it lands on is not always the line the target row shows.

/** What the table holds of a file's lines: its entries (each on its last line) and its parse issues. */
export interface FileLines {
  entries: readonly { id: string; key_name: string; line_number: number }[];
  issues: readonly { issue_type: string; line_number: number | null; message: string }[];
}

const DUPLICATE_PREFIX = "Duplicate key: ";
/** Issues that mark a line holding no entry. */
const NO_ENTRY_ISSUES = new Set(["blank", "comment", "invalid"]);

const keyLinesCache = new WeakMap<object, (string | null)[] | null>();

/**
 * The key on each line of the file (null: a line without an entry), as the stored entries and
 * issues tell it: an entry stands on its last line, a duplicate's issue marks each later line of
 * its key, blank, comment and invalid lines are issues. The lines left over are the first lines of
 * repeated keys, matched to them in order when only one matching is possible; null otherwise, and
 * for a file that was not read.
 */
function keyLines(file: FileLines): (string | null)[] | null {
  const cached = keyLinesCache.get(file.entries);
  if (cached !== undefined) return cached;
  const lines = keyLinesOf(file);
  keyLinesCache.set(file.entries, lines);
  return lines;
}

function keyLinesOf({ entries, issues }: FileLines): (string | null)[] | null {
  let count = 0;
  for (const entry of entries) count = Math.max(count, entry.line_number);
  for (const issue of issues) count = Math.max(count, issue.line_number ?? 0);
  const lines: (string | null | undefined)[] = Array.from({ length: count }, () => undefined);
  for (const entry of entries) {
    if (entry.line_number < 1) return null;
    lines[entry.line_number - 1] = entry.key_name;
  }
  // Each repeated key, with the first of its later lines.
  const repeated = new Map<string, number>();
  for (const issue of issues) {
    const line = issue.line_number;
    if (line === null || line < 1) continue;
    if (issue.issue_type === "duplicate") {
      if (!issue.message.startsWith(DUPLICATE_PREFIX)) return null;
      const key = issue.message.slice(DUPLICATE_PREFIX.length);
      lines[line - 1] = key;
      repeated.set(key, Math.min(repeated.get(key) ?? line, line));
    } else if (NO_ENTRY_ISSUES.has(issue.issue_type)) {
      lines[line - 1] = null;
    } else {
      return null;
    }
  }
  const left: number[] = [];
  lines.forEach((key, at) => {
    if (key === undefined) left.push(at);
  });
  const firsts = [...repeated].sort((a, b) => a[1] - b[1]);
  if (left.length !== firsts.length) return null;
  for (let k = 0; k < firsts.length; k++) {
    // The k-th line left over is the k-th repeated key's first only when it comes before that key's
    // second line and the next one left over does not.
    if (left[k] + 1 >= firsts[k][1] || (k + 1 < left.length && left[k + 1] + 1 < firsts[k][1])) return null;
    lines[left[k]] = firsts[k][0];
  }
  return lines as (string | null)[];
}

/**
 * The line the entry `movedId` lands on when dropped in the place of `targetId` (positions among
 * the file's entries in their order), as the core moves it; its own line when it stays; null when
 * the file's lines do not tell.
 */
export function landingLine(file: FileLines, movedId: string, targetId: string): number | null {
  const { entries } = file;
  const from = entries.findIndex((entry) => entry.id === movedId);
  const to = entries.findIndex((entry) => entry.id === targetId);
  if (from < 0 || to < 0) return null;
  if (from === to) return entries[from].line_number;
  const known = keyLines(file);
  if (!known) return null;
  const lines = known.slice();
  // A key moved up by one place trades places with the key above it, which the core moves down
  // below it instead: the key dropped keeps its first line, one line up.
  const swap = to === from - 1;
  const moved = entries[swap ? to : from].key_name;
  const predecessor = swap || to > from ? entries[swap ? from : to].key_name : to > 0 ? entries[to - 1].key_name : null;
  const at = lines.indexOf(moved);
  if (at < 0) return null;
  lines.splice(at, 1);
  let anchor: number;
  if (predecessor === null) {
    anchor = Math.max(lines.findIndex((key) => key !== null), 0);
  } else {
    const before = lines.indexOf(predecessor);
    if (before < 0) return null;
    anchor = before + 1;
  }
  lines.splice(anchor, 0, moved);
  return (swap ? lines.indexOf(entries[from].key_name) : anchor) + 1;
}

// The key rule of the core's parser: a letter or "_", then letters, digits and "_". A key box
// often holds a pasted "NAME=value", so what is wrong is told naming at most the text's leading
// run of key characters (64 of them at most, as the core names it), never what follows.

/** Why a key name breaks the key rule, with the one part of it a message may name; null when it keeps it. */
export type KeyNameProblem =
  | { kind: "start" }
  | { kind: "equals"; start: string }
  | { kind: "character" };

const KEY_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;
const KEY_CHARACTERS = /^[A-Za-z0-9_]{0,64}/;

export function keyNameProblem(name: string): KeyNameProblem | null {
  if (KEY_NAME.test(name)) return null;
  const start = KEY_CHARACTERS.exec(name)?.[0] ?? "";
  const next = name.charAt(start.length);
  if (start.length === name.length || /^[0-9]/.test(name)) return { kind: "start" };
  if (start !== "" && next === "=") return { kind: "equals", start };
  return { kind: "character" };
}
