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

/** Rows shown for a filter: key names containing the trimmed filter, ignoring letter case. */
export function filterEntries<T extends { key_name: string }>(entries: readonly T[], filter: string): T[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return entries.slice();
  return entries.filter((entry) => entry.key_name.toLowerCase().includes(needle));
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

/** Index of the row whose centre lies closest to the given centre (vertical list). */
export function closestIndex(centres: readonly number[], centre: number): number {
  let best = -1;
  let bestDistance = Infinity;
  centres.forEach((c, index) => {
    const distance = Math.abs(c - centre);
    if (distance < bestDistance) {
      best = index;
      bestDistance = distance;
    }
  });
  return best;
}

// Drawing a drag: where each row sits while one is being moved.

export interface RowBox {
  top: number;
  height: number;
}

export interface DragState {
  mode: "pointer" | "keyboard";
  from: number;
  over: number;
  /** Pointer travel since the press (pointer mode). */
  dy: number;
  boxes: RowBox[];
}

export function centres(boxes: RowBox[]): number[] {
  return boxes.map((box) => box.top + box.height / 2);
}

/** How far row `index` is drawn from its place while a drag is under way. */
export function rowOffset(drag: DragState, index: number): number {
  const { from, over, boxes } = drag;
  const moved = boxes[from]?.height ?? 0;
  if (index === from) {
    if (drag.mode === "pointer") return drag.dy;
    if (over > from) return boxes[over].top + boxes[over].height - (boxes[from].top + moved);
    if (over < from) return boxes[over].top - boxes[from].top;
    return 0;
  }
  if (from < over && index > from && index <= over) return -moved;
  if (over < from && index >= over && index < from) return moved;
  return 0;
}

