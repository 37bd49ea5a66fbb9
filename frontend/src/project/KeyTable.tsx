// The key table of the active env file: masked values, reveal and edit, the add row, a line that
// says why no key shows, and a drag-and-drop reorder that works with the pointer and from the
// keyboard. Only the rows in view are drawn, each a component that renders again only when its
// own props change, so a file of thousands of keys costs no more per keystroke, tick or drag than
// a short one.
import { Component } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { JSX, TargetedKeyboardEvent, TargetedPointerEvent } from "preact";
import { Glyph } from "../ui/icons";
import type { MaskedEnvEntry } from "../types";
import {
  autoScrollStep, entryStatus, insideView, keyboardTarget, linePosition, rowAt, rowOffset, secondsLeft,
  type DragState, type ListView, type RowBox,
} from "./keyRules";
import { useVirtualRows, type RowVirtualizer } from "./virtualRows";
import { shallowEqual } from "../ui/memo";
import { useWidthBelow } from "../ui/useWidthBelow";
import { t } from "../i18n/i18n";

export interface AddRowState {
  open: boolean;
  key: string;
  value: string;
}

export interface KeyTableProps {
  /** The rows shown: the active file's entries narrowed by the filter, in line order. */
  rows: MaskedEnvEntry[];
  /** The filter text: a new one shows its first matches from the top of the list. */
  filter: string;
  /** Every entry of the active file, in line order: positions are announced as lines in it. */
  entries: MaskedEnvEntry[];
  /** False when the project has no env file to show: the table is then its header alone. */
  hasFile: boolean;
  /** Line number the add row shows. */
  nextLine: number;
  editing: { id: string; value: string } | null;
  revealedValues: Record<string, string>;
  revealedExpirations: Record<string, number>;
  addRow: AddRowState;
  onReveal(id: string): void;
  onEdit(id: string): void;
  onEditInput(value: string): void;
  onAskSave(): void;
  onCancelEdit(): void;
  onAskDelete(entry: MaskedEnvEntry): void;
  onDrop(draggedId: string, targetId: string): void;
  onAddInput(patch: Partial<AddRowState>): void;
  onAddSubmit(): void;
  onAddClose(): void;
}

/** Pointer travel before a press on the handle becomes a drag. */
const DRAG_START_PX = 5;

/** The hidden instructions every drag handle points to. */
const DRAG_HELP_ID = "pd-drag-help";

/** What a row needs from the table; one object for the table's life, so rows can skip renders. */
interface RowContext {
  measure(row: HTMLTableRowElement | null): void;
  /** True once per edit, for the box of the edit that just started: only then does it take the focus. */
  claimEditFocus(id: string): boolean;
  reveal(id: string): void;
  edit(id: string): void;
  editInput(value: string): void;
  askSave(): void;
  cancelEdit(): void;
  askDelete(entry: MaskedEnvEntry): void;
  pointerDown(event: TargetedPointerEvent<HTMLButtonElement>, index: number): void;
  handleKeyDown(event: TargetedKeyboardEvent<HTMLButtonElement>, index: number): void;
  handleBlur(): void;
}

function StatusBadge({ entry }: { entry: MaskedEnvEntry }) {
  const status = entryStatus(entry);
  return <span class={`chip pd-status ${status === "secret" ? "pd-status-secret" : "tone-grey"}`}>{status}</span>;
}

function FocusOnMount({
  when = () => true,
  children,
}: {
  /** Asked once, when the box is drawn: whether it takes the focus now. */
  when?: () => boolean;
  children: (ref: { current: HTMLInputElement | null }) => JSX.Element;
}) {
  const ref = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    if (!when()) return;
    ref.current?.focus();
    ref.current?.select();
  }, []);
  return children(ref);
}

/** "Auto-hides in {{seconds}}s" of one revealed row; it alone renders again as the seconds pass. */
function Countdown({ expiry }: { expiry: number }) {
  const [now, setNow] = useState(Date.now);
  const seconds = secondsLeft(expiry, now);
  useEffect(() => {
    if (seconds <= 0) return;
    // Wake when the shown number drops, not on a clock of its own.
    const untilNext = expiry - Date.now() - (seconds - 1) * 1000;
    const timer = setTimeout(() => setNow(Date.now()), Math.max(untilNext, 0) + 1);
    return () => clearTimeout(timer);
  }, [expiry, now]);
  if (seconds <= 0) return null;
  return <span class="chip tone-grey pd-countdown">{t("project.table.autoHides", { seconds })}</span>;
}

interface RowProps {
  entry: MaskedEnvEntry;
  index: number;
  /** The edit's value while this row is edited, else null. */
  editValue: string | null;
  revealed: boolean;
  value: string | undefined;
  expiry: number | undefined;
  /** How far the row is drawn from its place during a drag. */
  offset: number;
  /** How this row is being dragged, or null when it is not the dragged row. */
  dragged: DragState["mode"] | null;
  context: RowContext;
}

class KeyRow extends Component<RowProps> {
  shouldComponentUpdate(next: RowProps): boolean {
    return !shallowEqual(this.props, next);
  }

  render() {
    const { entry, index, editValue, revealed, value, expiry, offset, dragged, context } = this.props;
    const isEditing = editValue !== null;
    const classes = `pd-row${dragged ? ` is-dragging is-${dragged}` : ""}${isEditing ? " is-editing" : revealed ? " is-revealed" : ""}`;
    return (
      <tr
        ref={context.measure}
        data-entry-id={entry.id}
        data-index={index}
        role="row"
        aria-rowindex={index + 2}
        class={classes}
        style={offset !== 0 ? { transform: `translateY(${offset}px)` } : undefined}
      >
        <td role="cell" class="pd-cell-handle">
          <button
            type="button"
            class="icon-btn sm pd-handle"
            data-tip={t("project.table.drag")}
            aria-label={`${t("project.table.drag")}: ${entry.key_name}`}
            aria-describedby={DRAG_HELP_ID}
            aria-pressed={dragged ? "true" : "false"}
            onPointerDown={(event) => context.pointerDown(event, index)}
            onKeyDown={(event) => context.handleKeyDown(event, index)}
            onBlur={context.handleBlur}
          >
            <Glyph name="grip" />
          </button>
        </td>
        <td role="cell" class="mono pd-key ellipsis" data-tip={entry.key_name} data-tip-cut>
          {entry.key_name}
        </td>
        <td role="cell" class="pd-value">
          {isEditing ? (
            // A row drawn again (the filter showed it, or it scrolled back into view) keeps its
            // edit's value but leaves the focus where the user put it.
            <FocusOnMount when={() => context.claimEditFocus(entry.id)}>
              {(ref) => (
                <input
                  ref={ref}
                  class="input mono pd-inline-input"
                  placeholder={t("project.table.valuePlaceholder")}
                  value={editValue}
                  onInput={(event) => context.editInput(event.currentTarget.value)}
                  onKeyDown={(event) => {
                    if (event.key === "Enter") {
                      event.preventDefault();
                      context.askSave();
                    } else if (event.key === "Escape") {
                      event.preventDefault();
                      context.cancelEdit();
                    }
                  }}
                />
              )}
            </FocusOnMount>
          ) : (
            <span class="pd-value-line">
              {revealed ? <span class="mono pd-revealed">{value}</span> : <span class="mono ellipsis pd-masked">{entry.masked_value}</span>}
              {revealed && expiry !== undefined ? <Countdown expiry={expiry} /> : null}
            </span>
          )}
        </td>
        <td role="cell" class="pd-cell-status">
          <StatusBadge entry={entry} />
        </td>
        <td role="cell" class="pd-cell-line pd-center mono muted">{entry.line_number}</td>
        <td role="cell" class="pd-cell-actions pd-right">
          <span class="pd-actions">
            {isEditing ? (
              <>
                <button type="button" class="btn btn-primary btn-sm" onClick={context.askSave}>
                  {t("project.table.save")}
                </button>
                <button type="button" class="btn btn-outline btn-sm" onClick={context.cancelEdit}>
                  {t("project.table.cancel")}
                </button>
              </>
            ) : (
              <>
                <button
                  type="button"
                  class="icon-btn sm"
                  data-tip={t("project.table.reveal")}
                  aria-label={`${t("project.table.reveal")}: ${entry.key_name}`}
                  aria-pressed={revealed ? "true" : "false"}
                  onClick={() => context.reveal(entry.id)}
                >
                  <Glyph name={revealed ? "eye-off" : "eye"} />
                </button>
                <button type="button" class="btn btn-outline btn-sm" onClick={() => context.edit(entry.id)}>
                  {t("project.table.edit")}
                </button>
              </>
            )}
            <button
              type="button"
              class="icon-btn sm pd-delete"
              data-tip={t("project.table.delete")}
              aria-label={`${t("project.table.delete")}: ${entry.key_name}`}
              onClick={() => context.askDelete(entry)}
            >
              <Glyph name="trash" />
            </button>
          </span>
        </td>
      </tr>
    );
  }
}

/** Room a spacer row holds for rows that are not drawn. */
function Spacer({ height }: { height: number }) {
  return (
    <tr class="pd-spacer" aria-hidden="true">
      <td colSpan={6} style={{ height: `${height}px` }} />
    </tr>
  );
}

/** The visible part of the list, in window coordinates. */
function listView(scroller: HTMLElement, headHeight: number, boxes: readonly RowBox[]): ListView {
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

/** Below this width of the list, each entry takes two lines (see project.css). */
const COMPACT_BELOW_PX = 640;

/** Rows that fit in the view: the step of Page Up and Page Down. */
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

function pageRows(scroller: HTMLElement | null, headHeight: number, rowHeight: number): number {
  if (!scroller || rowHeight <= 0) return 1;
  return Math.max(1, Math.floor((scroller.clientHeight - headHeight) / rowHeight));
}

interface Sortable {
  drag: DragState | null;
  context: RowContext;
}

function useSortableRows(
  props: KeyTableProps,
  scroller: { current: HTMLDivElement | null },
  headHeight: number,
  virtual: { current: RowVirtualizer | null },
  setAnnouncement: (text: string) => void,
): Sortable {
  const [drag, setDragState] = useState<DragState | null>(null);
  const dragRef = useRef<DragState | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const headRef = useRef(headHeight);
  headRef.current = headHeight;
  const stopPointer = useRef<(() => void) | null>(null);

  // The rows a drag's indexes point into.
  const dragRows = useRef<MaskedEnvEntry[] | null>(null);
  const setDrag = (next: DragState | null) => {
    if (next && !dragRef.current) dragRows.current = propsRef.current.rows;
    dragRef.current = next;
    setDragState(next);
  };
  const boxes = (): readonly RowBox[] => virtual.current?.measurementsCache ?? [];
  // Positions are told as lines of the file, whatever the filter shows.
  const lineOf = (index: number) => linePosition(propsRef.current.entries, propsRef.current.rows[index]?.id);
  const keyOf = (index: number) => propsRef.current.rows[index]?.key_name ?? "";
  const count = () => propsRef.current.entries.length;

  const finish = (state: DragState | null, drop: boolean) => {
    setDrag(null);
    if (!state) return;
    const list = propsRef.current.rows;
    const dragged = list[state.from];
    const target = list[state.over];
    if (drop && dragged && target && dragged.id !== target.id) {
      setAnnouncement(t("project.table.dropped", { key: dragged.key_name, line: lineOf(state.over), count: count() }));
      propsRef.current.onDrop(dragged.id, target.id);
    } else if (!drop) {
      setAnnouncement(t("project.table.cancelled"));
    }
  };

  // The shown rows changed under a drag (a new detail, a filter): its indexes mean nothing now.
  useEffect(() => {
    if (!dragRef.current || props.rows === dragRows.current) return;
    stopPointer.current?.();
    setDrag(null);
  });
  useEffect(() => () => stopPointer.current?.(), []);

  const pointerDown = (event: TargetedPointerEvent<HTMLButtonElement>, index: number) => {
    if (event.button !== 0 || dragRef.current) return;
    try {
      // Keeps the moves and the release coming when the pointer leaves the window.
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // Capture is a nicety; the window listeners still see the pointer inside the window.
    }
    const startY = event.clientY;
    const startX = event.clientX;
    const startScroll = scroller.current?.scrollTop ?? 0;
    let x = startX;
    let y = startY;
    let active = false;
    let frame = 0;

    // Draws the row where the pointer and the scrolling took it, over the row under the pointer.
    const follow = () => {
      const current = dragRef.current;
      const element = scroller.current;
      if (!current || !element) return;
      const dy = y - startY + (element.scrollTop - startScroll);
      const over = rowUnderPointer(element, headRef.current, boxes(), y);
      if (dy !== current.dy || (over >= 0 && over !== current.over)) {
        setDrag({ ...current, dy, over: over >= 0 ? over : current.over });
      }
    };
    const scrollStep = () => {
      frame = 0;
      const element = scroller.current;
      if (!active || !element) return;
      const view = listView(element, headRef.current, boxes());
      const step = autoScrollStep(y, view.top, element.getBoundingClientRect().top + element.clientTop + element.clientHeight);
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
        setDrag({ mode: "pointer", from: index, over: index, dy: 0 });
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
      const inside = !!element && insideView(listView(element, headRef.current, boxes()), e.clientX, e.clientY);
      finish(dragRef.current, inside);
    };
    const cancel = () => {
      cleanup();
      if (active) finish(dragRef.current, false);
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
      stopPointer.current = null;
    };
    stopPointer.current?.();
    stopPointer.current = () => {
      cleanup();
      active = false;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    window.addEventListener("keydown", key, true);
    scroller.current?.addEventListener("scroll", follow, { passive: true });
  };

  const handleKeyDown = (event: TargetedKeyboardEvent<HTMLButtonElement>, index: number) => {
    const current = dragRef.current;
    const key = event.key;
    if (!current) {
      if (key === " " || key === "Enter") {
        event.preventDefault();
        setDrag({ mode: "keyboard", from: index, over: index, dy: 0 });
        setAnnouncement(t("project.table.picked", { key: keyOf(index), line: lineOf(index), count: count() }));
      }
      return;
    }
    if (current.mode !== "keyboard") return;
    const rowHeight = boxes()[current.from]?.size ?? 0;
    const over = keyboardTarget(key, current.over, propsRef.current.rows.length, pageRows(scroller.current, headRef.current, rowHeight));
    if (over !== null) {
      event.preventDefault();
      setDrag({ ...current, over });
      const box = boxes()[over];
      if (scroller.current && box) revealRow(scroller.current, headRef.current, box);
      setAnnouncement(t("project.table.moved", { key: keyOf(current.from), line: lineOf(over), count: count() }));
    } else if (key === " " || key === "Enter") {
      event.preventDefault();
      finish(current, true);
    } else if (key === "Tab") {
      finish(current, true);
    } else if (key === "Escape") {
      event.preventDefault();
      finish(current, false);
    }
  };

  const handleBlur = () => {
    if (dragRef.current?.mode === "keyboard") finish(dragRef.current, false);
  };

  // The edit that started and whose box has not taken the focus yet.
  const editShown = useRef<string | null>(null);
  const unfocusedEdit = useRef<string | null>(null);
  const editId = props.editing?.id ?? null;
  if (editId !== editShown.current) {
    editShown.current = editId;
    unfocusedEdit.current = editId;
  }

  const contextRef = useRef<RowContext | null>(null);
  if (!contextRef.current) {
    const measure = (row: HTMLTableRowElement | null) => virtual.current?.measureElement(row);
    contextRef.current = {
      measure,
      claimEditFocus: (id) => {
        if (unfocusedEdit.current !== id) return false;
        unfocusedEdit.current = null;
        return true;
      },
      reveal: (id) => propsRef.current.onReveal(id),
      edit: (id) => propsRef.current.onEdit(id),
      editInput: (value) => propsRef.current.onEditInput(value),
      askSave: () => propsRef.current.onAskSave(),
      cancelEdit: () => propsRef.current.onCancelEdit(),
      askDelete: (entry) => propsRef.current.onAskDelete(entry),
      pointerDown: (event, index) => pointerDownRef.current(event, index),
      handleKeyDown: (event, index) => keyDownRef.current(event, index),
      handleBlur: () => blurRef.current(),
    };
  }
  const pointerDownRef = useRef(pointerDown);
  pointerDownRef.current = pointerDown;
  const keyDownRef = useRef(handleKeyDown);
  keyDownRef.current = handleKeyDown;
  const blurRef = useRef(handleBlur);
  blurRef.current = handleBlur;

  return { drag, context: contextRef.current };
}

/** The line the body shows in place of rows when it has none, or null when it has some. */
function emptyText({ hasFile, rows, entries, filter }: KeyTableProps): string | null {
  if (!hasFile || rows.length > 0) return null;
  if (entries.length === 0) return t("project.table.noKeys");
  return t("project.table.noMatches", { filter: filter.trim() });
}

export function KeyTable(props: KeyTableProps) {
  const { rows, editing, revealedValues, revealedExpirations, addRow } = props;
  const scrollRef = useRef<HTMLDivElement>(null);
  const headRef = useRef<HTMLTableSectionElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const valueBoxRef = useRef<HTMLInputElement>(null);
  const [headHeight, setHeadHeight] = useState(34);
  const compact = useWidthBelow(scrollRef, COMPACT_BELOW_PX);
  const virtualRef = useRef<RowVirtualizer | null>(null);
  const [announcement, setAnnouncement] = useState("");
  const sortable = useSortableRows(props, scrollRef, headHeight, virtualRef, setAnnouncement);
  const drag = sortable.drag;
  const { virtualizer, setEstimate } = useVirtualRows({
    rows,
    scrollElement: () => scrollRef.current,
    headHeight,
    keep: drag ? drag.from : null,
  });
  virtualRef.current = virtualizer;

  // The empty line is also told through the live region, which exists before the line does: a row
  // that arrives with its text already in it is not announced by every screen reader.
  const empty = emptyText(props);
  useEffect(() => {
    setAnnouncement(empty ?? "");
  }, [empty]);
  const bodyRows = rows.length + (empty ? 1 : 0);

  // An opened add row shows whole, its buttons included, not just the box that takes the focus.
  const addRowRef = useRef<HTMLTableRowElement>(null);
  useEffect(() => {
    if (addRow.open) addRowRef.current?.scrollIntoView({ block: "nearest" });
  }, [addRow.open]);

  const shownFilter = useRef(props.filter);
  useLayoutEffect(() => {
    if (props.filter === shownFilter.current) return;
    shownFilter.current = props.filter;
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [props.filter]);

  // The header and the rows change height with the card's width (two-line rows when narrow).
  const measuredLayout = useRef("");
  useLayoutEffect(() => {
    const layout = `${scrollRef.current?.clientWidth ?? 0}:${compact}`;
    const drawn = bodyRef.current?.querySelectorAll<HTMLTableRowElement>("tr[data-entry-id]") ?? [];
    if (layout === measuredLayout.current || drawn.length === 0) return;
    measuredLayout.current = layout;
    const head = headRef.current?.offsetHeight ?? 0;
    if (head > 0 && head !== headHeight) setHeadHeight(head);
    let typical = Infinity;
    drawn.forEach((row) => {
      typical = Math.min(typical, row.offsetHeight);
    });
    if (typical > 0 && Number.isFinite(typical)) {
      setEstimate(typical);
      drawn.forEach((row) => virtualizer.resizeItem(Number(row.dataset.index), row.offsetHeight));
    }
  });

  const addKeyDown = (event: TargetedKeyboardEvent<HTMLInputElement>, box: "key" | "value") => {
    if (event.key === "Enter") {
      event.preventDefault();
      props.onAddSubmit();
    } else if (event.key === "Escape") {
      event.preventDefault();
      props.onAddClose();
    } else if (event.key === "Tab" && !event.shiftKey && box === "key") {
      event.preventDefault();
      valueBoxRef.current?.focus();
    }
  };

  const boxes = virtualizer.measurementsCache;
  const drawn: JSX.Element[] = [];
  let cursor = headHeight;
  const items = virtualizer.getVirtualItems();
  // The spacers above and below stay in place as the rows change: a spacer taken out for a moment
  // would shrink the list under the scroll position, and the browser would scroll it back.
  items.forEach((item, position) => {
    const entry = rows[item.index];
    if (!entry) return;
    if (position === 0 || item.start > cursor) {
      drawn.push(<Spacer key={position === 0 ? "gap-top" : "gap-mid"} height={Math.max(item.start - cursor, 0)} />);
    }
    cursor = item.end;
    const isEditing = editing?.id === entry.id;
    const revealed = entry.id in revealedValues;
    drawn.push(
      <KeyRow
        key={entry.id}
        entry={entry}
        index={item.index}
        editValue={isEditing ? editing.value : null}
        revealed={revealed}
        value={revealed ? revealedValues[entry.id] : undefined}
        expiry={revealedExpirations[entry.id]}
        offset={drag ? rowOffset(drag, item.index, boxes) : 0}
        dragged={drag?.from === item.index ? drag.mode : null}
        context={sortable.context}
      />,
    );
  });
  const rest = virtualizer.getTotalSize() - cursor;
  if (items.length > 0) drawn.push(<Spacer key="gap-end" height={Math.max(rest, 0)} />);

  return (
    <div class="pd-table-scroll" ref={scrollRef}>
      <table
        class={`pd-keys${compact ? " is-compact" : ""}${drag ? " is-sorting" : ""}`}
        role="table"
        aria-rowcount={bodyRows + 1 + (addRow.open ? 1 : 0)}
      >
        <colgroup>
          <col class="pd-col-handle" />
          <col class="pd-col-key" />
          <col class="pd-col-value" />
          <col class="pd-col-status" />
          <col class="pd-col-line" />
          <col class="pd-col-actions" />
        </colgroup>
        <thead ref={headRef} role="rowgroup">
          <tr role="row" aria-rowindex={1}>
            <th role="columnheader" class="pd-cell-handle">
              <span class="sr-only">{t("project.table.drag")}</span>
            </th>
            <th role="columnheader" class="pd-key-head">{t("project.table.key")}</th>
            <th role="columnheader" class="pd-value-head">{t("project.table.value")}</th>
            <th role="columnheader" class="pd-cell-status">{t("project.table.status")}</th>
            <th role="columnheader" class="pd-cell-line pd-center">{t("project.table.line")}</th>
            <th role="columnheader" class="pd-cell-actions pd-right">{t("project.table.actions")}</th>
          </tr>
        </thead>
        <tbody ref={bodyRef} role="rowgroup">
          {drawn}
          {empty ? (
            <tr class="pd-empty-row" role="row" aria-rowindex={2}>
              <td role="cell" colSpan={6} class="pd-empty muted small">
                {empty}
              </td>
            </tr>
          ) : null}
          {addRow.open ? (
            <tr ref={addRowRef} class="pd-row pd-add-row" role="row" aria-rowindex={bodyRows + 2}>
              <td role="cell" class="pd-cell-handle" />
              <td role="cell" class="pd-add-key">
                <FocusOnMount>
                  {(ref) => (
                    <input
                      ref={ref}
                      class="input mono pd-inline-input"
                      placeholder={t("project.table.keyPlaceholder")}
                      aria-label={t("project.table.key")}
                      value={addRow.key}
                      onInput={(event) => props.onAddInput({ key: event.currentTarget.value })}
                      onKeyDown={(event) => addKeyDown(event, "key")}
                    />
                  )}
                </FocusOnMount>
              </td>
              <td role="cell" class="pd-value">
                <input
                  ref={valueBoxRef}
                  class="input mono pd-inline-input"
                  placeholder={t("project.table.valuePlaceholder")}
                  aria-label={t("project.table.value")}
                  value={addRow.value}
                  onInput={(event) => props.onAddInput({ value: event.currentTarget.value })}
                  onKeyDown={(event) => addKeyDown(event, "value")}
                />
              </td>
              <td role="cell" class="pd-cell-status">
                <span class="chip pd-status pd-status-new">{t("project.table.newBadge")}</span>
              </td>
              <td role="cell" class="pd-cell-line pd-center mono muted">{props.nextLine}</td>
              <td role="cell" class="pd-cell-actions pd-right">
                <span class="pd-actions">
                  <button
                    type="button"
                    class="btn btn-primary btn-sm"
                    disabled={addRow.key.trim() === ""}
                    onClick={props.onAddSubmit}
                  >
                    {t("project.table.save")}
                  </button>
                  <button type="button" class="btn btn-outline btn-sm" onClick={props.onAddClose}>
                    {t("project.table.cancel")}
                  </button>
                </span>
              </td>
            </tr>
          ) : null}
        </tbody>
      </table>
      <p id={DRAG_HELP_ID} hidden>
        {t("project.table.dragHelp")}
      </p>
      <div class="pd-sr-only" aria-live="polite">
        {announcement}
      </div>
    </div>
  );
}
