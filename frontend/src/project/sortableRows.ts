// The key table's drag-and-drop reorder: a pure reducer of the drag's state and what the keyboard
// asks of it, and the two hooks that feed it, one from the pointer and one from the keyboard.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { TargetedKeyboardEvent, TargetedPointerEvent } from "preact";
import type { MaskedEnvEntry, ParseIssueRecord } from "../types";
import {
  autoScrollStep, entryPosition, insideView, keyboardTarget, landingLine, rowAt, rowOffset, type DragState, type ListView,
  type RowBox,
} from "./keyRules";
import type { RowVirtualizer } from "./virtualRows";
import { hideTooltip } from "../ui/tooltip";
import { t } from "../i18n/i18n";

/** Pointer travel before a press on the handle becomes a drag. */
const DRAG_START_PX = 5;

export type DragAction =
  | { type: "start"; mode: DragState["mode"]; index: number }
  /** The pointer carried the row `dy` and is over row `over` (-1: over none, the target stays). */
  | { type: "follow"; dy: number; over: number }
  | { type: "move"; over: number }
  /** The list started or stopped scrolling by itself under the pointer. */
  | { type: "scroll"; scrolling: boolean }
  | { type: "end" };

/** The drag after `action`; the same object when nothing changed, so no render follows. */
export function dragReducer(state: DragState | null, action: DragAction): DragState | null {
  switch (action.type) {
    case "start":
      return { mode: action.mode, from: action.index, over: action.index, dy: 0 };
    case "follow":
      if (!state || (action.dy === state.dy && (action.over < 0 || action.over === state.over))) return state;
      return { ...state, dy: action.dy, over: action.over >= 0 ? action.over : state.over };
    case "move":
      return state ? { ...state, over: action.over } : state;
    case "scroll":
      return state && !!state.scrolling !== action.scrolling ? { ...state, scrolling: action.scrolling } : state;
    case "end":
      return null;
  }
}

/** What a key pressed on a row's handle does, with the drag as it stands. */
export type KeyboardStep =
  | { type: "pick" }
  | { type: "move"; over: number }
  /** `keepKey`: the key goes on doing what it does (Tab still moves the focus). */
  | { type: "finish"; drop: boolean; keepKey: boolean }
  | null;

export function keyboardStep(drag: DragState | null, key: string, count: number, page: number): KeyboardStep {
  if (!drag) return key === " " || key === "Enter" ? { type: "pick" } : null;
  if (drag.mode !== "keyboard") return null;
  const over = keyboardTarget(key, drag.over, count, page);
  if (over !== null) return { type: "move", over };
  if (key === " " || key === "Enter") return { type: "finish", drop: true, keepKey: false };
  if (key === "Tab") return { type: "finish", drop: true, keepKey: true };
  if (key === "Escape") return { type: "finish", drop: false, keepKey: false };
  return null;
}

/** The visible part of the list, in window coordinates. */
export function listView(scroller: HTMLElement, headHeight: number, boxes: readonly RowBox[]): ListView {
  const rect = scroller.getBoundingClientRect();
  const top = rect.top + scroller.clientTop;
  const last = boxes[boxes.length - 1];
  const rowsEnd = last ? top + last.start + last.size - scroller.scrollTop : top + headHeight;
  return {
    left: rect.left + scroller.clientLeft,
    right: rect.left + scroller.clientLeft + scroller.clientWidth,
    top: top + headHeight,
    bottom: Math.min(top + scroller.clientHeight, rowsEnd),
  };
}

/**
 * The row under the pointer among those in view: a pointer above or below the view counts as over
 * the first or last row shown, so the list can scroll on under a still pointer.
 */
function rowUnderPointer(scroller: HTMLElement, headHeight: number, boxes: readonly RowBox[], y: number): number {
  const view = listView(scroller, headHeight, boxes);
  const clamped = Math.min(Math.max(y, view.top), view.bottom - 1);
  const top = scroller.getBoundingClientRect().top + scroller.clientTop;
  return rowAt(boxes, clamped - top + scroller.scrollTop);
}

/**
 * Scrolls the list just enough that the row lies whole below the sticky header. Set on the
 * scroller itself: the virtualiser's own scroll-to-index settles over later frames and can lose
 * to the re-render that the move starts.
 */
function revealRow(scroller: HTMLElement, headHeight: number, box: RowBox): void {
  if (box.start < scroller.scrollTop + headHeight) scroller.scrollTop = box.start - headHeight;
  else if (box.start + box.size > scroller.scrollTop + scroller.clientHeight) {
    scroller.scrollTop = box.start + box.size - scroller.clientHeight;
  }
}

/** Rows that fit in the view: the step of Page Up and Page Down. */
function pageRows(scroller: HTMLElement | null, headHeight: number, rowHeight: number): number {
  if (!scroller || rowHeight <= 0) return 1;
  return Math.max(1, Math.floor((scroller.clientHeight - headHeight) / rowHeight));
}

export interface SortableInput {
  /** The rows shown, in line order. */
  rows: MaskedEnvEntry[];
  /** Every entry of the file, in line order: a moved key's place is told among them. */
  entries: MaskedEnvEntry[];
  /** The file's parse issues, which tell with its entries where a moved key lands. */
  issues: ParseIssueRecord[];
  /** The file shown, its hash and the filter: a drag ended by a change of one of them says which. */
  fileId: string | null;
  fileHash: string;
  filter: string;
  onDrop(draggedId: string, targetId: string): void;
}

/** A row's place in its file: the line it stands on or lands on (null: not known), and its position among the file's keys. */
interface RowPlace {
  line: number | null;
  position: number;
  count: number;
}

/** Where a moved or dropped key goes, its line left out when the file's lines do not tell it. */
function landingText(what: "moved" | "dropped", key: string, { line, position, count }: RowPlace): string {
  if (line === null) return t(`project.table.${what}NoLine`, { key, position, count });
  return t(`project.table.${what}`, { key, line, position, count });
}

/** What the list was when a drag started, to tell what ended it. */
export interface DragStart {
  rows: MaskedEnvEntry[];
  fileId: string | null;
  fileHash: string;
  filter: string;
}

/** Why the list changed under a drag, as its announcement says it. */
export function endedBecause(start: DragStart, now: Omit<DragStart, "rows">): string {
  if (now.fileId !== start.fileId) return t("project.table.cancelledOtherFile");
  if (now.fileHash !== start.fileHash) return t("project.table.cancelledFileChanged");
  if (now.filter !== start.filter) return t("project.table.cancelledFilter");
  return t("project.table.cancelledReloaded");
}

/** What both hooks share: the drag as it stands, read and changed at once, and its ending. */
interface DragCore {
  current(): DragState | null;
  dispatch(action: DragAction): void;
  /** Ends the drag, dropping or not; the held key's handle keeps the focus unless `refocus` is false. */
  finish(state: DragState | null, drop: boolean, refocus?: boolean): void;
  input(): SortableInput;
  scroller: { current: HTMLDivElement | null };
  headHeight(): number;
  boxes(): readonly RowBox[];
  /** Where shown row `index` stands in the file, as the announcements tell it. */
  placeOf(index: number): { line: number; position: number; count: number };
  /** Where the row held from `from` lands when put down over shown row `over`. */
  landingOf(from: number, over: number): RowPlace;
  keyOf(index: number): string;
  announce(text: string): void;
  /** Stops the pointer's drag, if one is under way, without dropping or announcing. */
  stopPointer: { current: (() => void) | null };
}

function pointerDragHandler(core: DragCore) {
  return (event: TargetedPointerEvent<HTMLButtonElement>, index: number) => {
    if (event.button !== 0 || core.current()) return;
    try {
      // Keeps the moves and the release coming when the pointer leaves the window.
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // Capture is a nicety; the window listeners still see the pointer inside the window.
    }
    const { scroller } = core;
    const startY = event.clientY;
    const startX = event.clientX;
    const startScroll = scroller.current?.scrollTop ?? 0;
    let x = startX;
    let y = startY;
    let active = false;
    let frame = 0;

    // Draws the row where the pointer and the scrolling took it, over the row under the pointer.
    const follow = () => {
      const element = scroller.current;
      if (!core.current() || !element) return;
      const dy = y - startY + (element.scrollTop - startScroll);
      core.dispatch({ type: "follow", dy, over: rowUnderPointer(element, core.headHeight(), core.boxes(), y) });
    };
    const scrollStep = () => {
      frame = 0;
      const element = scroller.current;
      if (!active || !element) return;
      const view = listView(element, core.headHeight(), core.boxes());
      const step = autoScrollStep(y, view.top, element.getBoundingClientRect().top + element.clientTop + element.clientHeight);
      core.dispatch({ type: "scroll", scrolling: step !== 0 });
      if (step !== 0) {
        element.scrollTop += step;
        frame = requestAnimationFrame(scrollStep);
      }
    };
    const move = (e: PointerEvent) => {
      x = e.clientX;
      y = e.clientY;
      if (!active) {
        if (Math.hypot(x - startX, y - startY) < DRAG_START_PX) return;
        active = true;
        core.dispatch({ type: "start", mode: "pointer", index });
      }
      e.preventDefault();
      follow();
      if (frame === 0) frame = requestAnimationFrame(scrollStep);
    };
    const up = (e: PointerEvent) => {
      cleanup();
      if (!active) return;
      const element = scroller.current;
      // Only the part of the list in view counts: rows scrolled away are not under the pointer.
      const inside = !!element && insideView(listView(element, core.headHeight(), core.boxes()), e.clientX, e.clientY);
      core.finish(core.current(), inside);
    };
    const cancel = () => {
      cleanup();
      if (active) core.finish(core.current(), false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        cancel();
      }
    };
    const cleanup = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      window.removeEventListener("keydown", key, true);
      scroller.current?.removeEventListener("scroll", follow);
      if (frame !== 0) cancelAnimationFrame(frame);
      frame = 0;
      core.stopPointer.current = null;
    };
    core.stopPointer.current?.();
    core.stopPointer.current = () => {
      cleanup();
      active = false;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    window.addEventListener("keydown", key, true);
    scroller.current?.addEventListener("scroll", follow, { passive: true });
  };
}

function keyboardDragHandlers(core: DragCore) {
  const handleKeyDown = (event: TargetedKeyboardEvent<HTMLButtonElement>, index: number) => {
    const drag = core.current();
    const rowHeight = drag ? (core.boxes()[drag.from]?.size ?? 0) : 0;
    const page = drag ? pageRows(core.scroller.current, core.headHeight(), rowHeight) : 1;
    const step = keyboardStep(drag, event.key, core.input().rows.length, page);
    if (!step) return;
    if (step.type !== "finish" || !step.keepKey) event.preventDefault();
    if (step.type === "pick") {
      core.dispatch({ type: "start", mode: "keyboard", index });
      core.announce(t("project.table.picked", { key: core.keyOf(index), ...core.placeOf(index) }));
    } else if (step.type === "move" && drag) {
      core.dispatch({ type: "move", over: step.over });
      core.announce(landingText("moved", core.keyOf(drag.from), core.landingOf(drag.from, step.over)));
    } else if (step.type === "finish") {
      core.finish(drag, step.drop);
    }
  };
  // The focus went elsewhere, where the user put it: it stays there.
  const handleBlur = () => {
    const drag = core.current();
    if (drag?.mode === "keyboard") core.finish(drag, false, false);
  };
  return { handleKeyDown, handleBlur };
}

export interface SortableRows {
  drag: DragState | null;
  pointerDown(event: TargetedPointerEvent<HTMLButtonElement>, index: number): void;
  handleKeyDown(event: TargetedKeyboardEvent<HTMLButtonElement>, index: number): void;
  handleBlur(): void;
}

/** The drag of the shown rows, by pointer or keyboard; each move and its end are announced. */
export function useSortableRows(
  input: SortableInput,
  scroller: { current: HTMLDivElement | null },
  headHeight: number,
  virtual: { current: RowVirtualizer | null },
  announce: (text: string) => void,
): SortableRows {
  const [drag, setDragState] = useState<DragState | null>(null);
  const dragRef = useRef<DragState | null>(null);
  const inputRef = useRef(input);
  inputRef.current = input;
  const headRef = useRef(headHeight);
  headRef.current = headHeight;
  const stopPointer = useRef<(() => void) | null>(null);
  // The list a drag's indexes point into, as it was when the drag started.
  const dragStart = useRef<DragStart | null>(null);
  // The key whose handle is scrolled into view once its drag has ended.
  const revealAfterDrag = useRef<string | null>(null);

  const dispatch = (action: DragAction) => {
    const next = dragReducer(dragRef.current, action);
    if (next === dragRef.current) return;
    if (next && !dragRef.current) {
      const { rows, fileId, fileHash, filter } = inputRef.current;
      dragStart.current = { rows, fileId, fileHash, filter };
      // The handle's tooltip would stay where the row was picked up while the row moves away.
      hideTooltip();
    }
    dragRef.current = next;
    setDragState(next);
  };
  // Told in the file's terms, whatever the filter shows: the line the Line column shows, and the
  // place among all the file's keys, which is what a drop changes.
  const placeOf = (index: number) => {
    const { rows, entries } = inputRef.current;
    const row = rows[index];
    return { line: row?.line_number ?? 0, position: entryPosition(entries, row?.id), count: entries.length };
  };
  const landingOf = (from: number, over: number): RowPlace => {
    const { rows, entries, issues } = inputRef.current;
    const moved = rows[from];
    const target = rows[over];
    const line = moved && target ? landingLine({ entries, issues }, moved.id, target.id) : null;
    return { line, position: entryPosition(entries, target?.id), count: entries.length };
  };
  // The held key's handle takes the focus while its row is still drawn, before the drag ends: a
  // row scrolled far away stays drawn while it holds the focus, and is scrolled back into view.
  const holdFocus = (entryId: string) => {
    const handle = scroller.current?.querySelector<HTMLElement>(`tr[data-entry-id="${CSS.escape(entryId)}"] .pd-handle`);
    if (!handle) return;
    if (document.activeElement !== handle) handle.focus({ preventScroll: true });
    revealAfterDrag.current = entryId;
  };
  const finish = (state: DragState | null, drop: boolean, refocus = true) => {
    const list = dragStart.current?.rows ?? inputRef.current.rows;
    const dragged = state ? list[state.from] : undefined;
    if (refocus && dragged) holdFocus(dragged.id);
    dispatch({ type: "end" });
    if (!state) return;
    const target = list[state.over];
    if (drop && dragged && target && dragged.id !== target.id) {
      announce(landingText("dropped", dragged.key_name, landingOf(state.from, state.over)));
      inputRef.current.onDrop(dragged.id, target.id);
    } else if (!drop) {
      announce(t("project.table.cancelled"));
    }
  };
  const core: DragCore = {
    current: () => dragRef.current,
    dispatch,
    finish,
    input: () => inputRef.current,
    scroller,
    headHeight: () => headRef.current,
    boxes: () => virtual.current?.measurementsCache ?? [],
    placeOf,
    landingOf,
    keyOf: (index) => inputRef.current.rows[index]?.key_name ?? "",
    announce,
    stopPointer,
  };

  // The shown rows changed under a drag (a change on disk, a reload, a filter): its indexes mean
  // nothing now. The drag ends and says why, so that no one is left holding a key that is gone.
  useEffect(() => {
    const start = dragStart.current;
    const held = dragRef.current;
    if (!held || !start || input.rows === start.rows) return;
    stopPointer.current?.();
    const key = start.rows[held.from];
    if (key) holdFocus(key.id);
    dispatch({ type: "end" });
    announce(t("project.table.cancelledBecause", { key: key?.key_name ?? "", reason: endedBecause(start, input) }));
  });
  useEffect(() => () => stopPointer.current?.(), []);

  // The row a keyboard drag holds is scrolled whole into view where it is drawn, after the render
  // of each move and again whenever the rows' measured sizes change: rows that come into view are
  // measured frames after the key that moved it, and may move its place out of the view.
  const revealed = useRef<{ over: number; boxes: readonly RowBox[] } | null>(null);
  useLayoutEffect(() => {
    const held = dragRef.current;
    const boxes = core.boxes();
    const after = revealAfterDrag.current;
    if (!held && after !== null) {
      revealAfterDrag.current = null;
      const box = boxes[input.rows.findIndex((row) => row.id === after)];
      if (scroller.current && box) revealRow(scroller.current, headRef.current, box);
    }
    if (held?.mode !== "keyboard") {
      revealed.current = null;
      return;
    }
    if (revealed.current?.over === held.over && revealed.current.boxes === boxes) return;
    revealed.current = { over: held.over, boxes };
    const own = boxes[held.from];
    if (!scroller.current || !own || !boxes[held.over]) return;
    revealRow(scroller.current, headRef.current, { start: own.start + rowOffset(held, held.from, boxes), size: own.size });
  });

  const pointerDown = pointerDragHandler(core);
  const { handleKeyDown, handleBlur } = keyboardDragHandlers(core);
  return { drag, pointerDown, handleKeyDown, handleBlur };
}
