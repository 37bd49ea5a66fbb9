// Whether an element's content box is narrower than a width, followed as the element resizes.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

function contentWidth(element: HTMLElement): number {
  const style = getComputedStyle(element);
  return element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
}

/**
 * Layouts that change with an element's own width take a class from this instead of a container
 * query: WebKit evaluates a size container again on every change inside it, a keystroke in a box
 * among them.
 */
export function useWidthBelow(ref: { current: HTMLElement | null }, px: number): boolean {
  const [below, setBelow] = useState(false);
  const watched = useRef<{ element: HTMLElement; observer: ResizeObserver } | null>(null);
  // Follows the element the ref holds after each render, which changes only when it is drawn anew.
  useLayoutEffect(() => {
    const element = ref.current;
    if (watched.current?.element === element) return;
    watched.current?.observer.disconnect();
    watched.current = null;
    if (!element) return;
    const observer = new ResizeObserver((entries) => {
      const last = entries[entries.length - 1];
      if (last) setBelow(last.contentRect.width < px);
    });
    observer.observe(element);
    watched.current = { element, observer };
    setBelow(contentWidth(element) < px);
  });
  useEffect(() => () => watched.current?.observer.disconnect(), []);
  return below;
}
