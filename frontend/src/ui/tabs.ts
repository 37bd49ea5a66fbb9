// The keys of a tab list: the arrows move to the neighbouring tab (wrapping round), Home and End
// to the first and the last.

/** The index of the tab that `key` moves to from `index` among `count` tabs, or null. */
export function tabKeyTarget(key: string, index: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowRight":
    case "ArrowDown":
      return (index + 1) % count;
    case "ArrowLeft":
    case "ArrowUp":
      return (index - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}
