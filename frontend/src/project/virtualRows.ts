// Preact binding of the row virtualizer: which rows of a long list are drawn, and where.
import { useLayoutEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";
import {
  defaultRangeExtractor, elementScroll, observeElementOffset, observeElementRect, Virtualizer, type Range,
} from "@tanstack/virtual-core";

export type RowVirtualizer = Virtualizer<HTMLElement, HTMLElement>;

/** Height of a row before it was measured; the table corrects it from the rows it draws. */
export const ROW_ESTIMATE = 45;

/** Rows drawn beyond each edge of the view, so a fast scroll shows no blank band. */
const OVERSCAN = 2;

export interface VirtualRowsOptions {
  rows: readonly { id: string }[];
  scrollElement: () => HTMLElement | null;
  /** Height of the sticky header above the first row. */
  headHeight: number;
  /** A row that stays drawn wherever the view is (the row being dragged), or null; the row holding the focus stays too. */
  keep: number | null;
}

export interface VirtualRows {
  virtualizer: RowVirtualizer;
  /** Tells the virtualizer the typical row height (the rows' layout changes with the card's width). */
  setEstimate(height: number): void;
}

/**
 * The drawn row that holds the focus, which stays drawn wherever the list scrolls: a row taken out
 * of the page would drop the focus to the page itself, and Tab would start again from the top. It
 * is read when the range is, so moving the focus draws nothing anew.
 */
function focusedRow(scroller: HTMLElement | null): number | null {
  const active = document.activeElement;
  if (!scroller || !active || !scroller.contains(active)) return null;
  const row = active.closest("[data-index]");
  return row && scroller.contains(row) ? Number(row.getAttribute("data-index")) : null;
}

export function useVirtualRows({ rows, scrollElement, headHeight, keep }: VirtualRowsOptions): VirtualRows {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const estimate = useRef(ROW_ESTIMATE);
  // A new key function tells the virtualizer that the rows changed even when their count did not.
  const getItemKey = useMemo(() => (index: number) => rows[index]?.id ?? index, [rows]);
  const rangeExtractor = useMemo(
    () => (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      const extra = [keep, focusedRow(scrollElement())].filter(
        (index): index is number => index !== null && index < range.count && !indexes.includes(index),
      );
      if (extra.length === 0) return indexes;
      return [...new Set([...indexes, ...extra])].sort((a, b) => a - b);
    },
    [keep],
  );
  // Sizes come from the resize observer, which reports them after the browser's own layout. A
  // row's first call (when it mounts) keeps the size known so far instead of reading the layout
  // there and then, which would lay the page out once per new row. Sizes are kept unrounded: rows
  // are often a fraction of a pixel tall, and rounded sizes would put the spacers and a dragged
  // row's offset off by that fraction for every row drawn.
  const measureElement = (element: HTMLElement, entry: ResizeObserverEntry | undefined, instance: RowVirtualizer) => {
    const box = entry?.borderBoxSize?.[0];
    if (box) return box.blockSize;
    const index = Number(element.getAttribute("data-index"));
    return instance.measurementsCache[index]?.size ?? estimate.current;
  };
  const options = {
    measureElement,
    count: rows.length,
    getScrollElement: scrollElement,
    estimateSize: () => estimate.current,
    getItemKey,
    rangeExtractor,
    overscan: OVERSCAN,
    paddingStart: headHeight,
    scrollPaddingStart: headHeight,
    observeElementRect,
    observeElementOffset,
    scrollToFn: elementScroll,
    onChange: () => rerender(0),
  };
  const [virtualizer] = useState(() => new Virtualizer<HTMLElement, HTMLElement>(options));
  virtualizer.setOptions(options);
  useLayoutEffect(() => virtualizer._didMount(), []);
  useLayoutEffect(() => {
    virtualizer._willUpdate();
  });
  const setEstimate = (height: number) => {
    if (Math.abs(height - estimate.current) < 0.5) return;
    estimate.current = height;
    virtualizer.measure();
  };
  return { virtualizer, setEstimate };
}
