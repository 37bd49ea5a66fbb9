// The keys of a widget that is one Tab stop whose items the arrows walk (a tab list, a tree): the
// arrows move to the neighbouring item, Home and End to the first and the last.

/** How a widget's arrows walk its items. */
export interface RovingKeys {
  /** Left and Right walk as Down and Up do (a tab list); a tree leaves them alone. */
  sideways: boolean;
  /** Past either end the walk goes round (a tab list); a tree's stops at its first and last item. */
  wrap: boolean;
}

export const TAB_LIST_KEYS: RovingKeys = { sideways: true, wrap: true };
export const TREE_KEYS: RovingKeys = { sideways: false, wrap: false };

/** The index of the item that `key` moves to from `index` among `count` items, or null when it moves none. */
export function rovingKeyTarget(key: string, index: number, count: number, keys: RovingKeys): number | null {
  if (count === 0) return null;
  const step = (by: number) => (keys.wrap ? (index + by + count) % count : Math.min(Math.max(index + by, 0), count - 1));
  switch (key) {
    case "ArrowDown":
      return step(1);
    case "ArrowUp":
      return step(-1);
    case "ArrowRight":
      return keys.sideways ? step(1) : null;
    case "ArrowLeft":
      return keys.sideways ? step(-1) : null;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}
