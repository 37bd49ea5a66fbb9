// The key table of the active env file: masked values, reveal and edit, the add row, a line that
// says why no key shows, and a drag-and-drop reorder that works with the pointer and from the
// keyboard. Only the rows in view are drawn, each a component that renders again only when its
// own props change, so a file of thousands of keys costs no more per keystroke, tick or drag than
// a short one.
import { Component, createRef } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { JSX, Ref, TargetedKeyboardEvent, TargetedPointerEvent } from "preact";
import { Glyph } from "../ui/icons";
import { askDelete, askReorder, askSaveEdit, cancelEdit, editInput, reveal, startEdit } from "../state/projectActions";
import type { MaskedEnvEntry, ParseIssueRecord } from "../types";
import { entryStatus, rowOffset, secondsLeft, type DragState } from "./keyRules";
import { useSortableRows, type SortableRows } from "./sortableRows";
import { useVirtualRows, type RowVirtualizer } from "./virtualRows";
import { shallowEqual } from "../ui/memo";
import { useWidthBelow } from "../ui/useWidthBelow";
import { t } from "../i18n/i18n";

export interface AddRowState {
  open: boolean;
  key: string;
  value: string;
  /** Why the key box's text is not a key name, shown under the row until the text changes. */
  keyError?: string;
}

export interface KeyTableProps {
  /** The rows shown: the active file's entries narrowed by the filter, in line order. */
  rows: MaskedEnvEntry[];
  /** The filter text: a new one shows its first matches from the top of the list. */
  filter: string;
  /** The active env file's id, or null: another file opens at its first keys too. */
  fileId: string | null;
  /** Every entry of the active file, in line order: a moved key's place is told among them. */
  entries: MaskedEnvEntry[];
  /** The active file's parse issues: with its entries, they tell where a moved key lands. */
  issues: ParseIssueRecord[];
  /** The active file's hash: a drag ended by a change on disk says so. */
  fileHash: string;
  /** False when the project has no env file to show: the table is then its header alone. */
  hasFile: boolean;
  /** Line number the add row shows. */
  nextLine: number;
  /** The rows are the stored copy of a file that could not be read: they can be revealed, not changed. */
  storedCopy: boolean;
  editing: { id: string; value: string } | null;
  revealedValues: Record<string, string>;
  revealedExpirations: Record<string, number>;
  addRow: AddRowState;
  onAddInput(patch: Partial<AddRowState>): void;
  onAddSubmit(): void;
  onAddClose(): void;
}

/** The hidden instructions every drag handle points to. */
const DRAG_HELP_ID = "pd-drag-help";
/** Why the add row's key box holds no key name. */
const ADD_KEY_ERROR_ID = "pd-add-key-error";

/**
 * What a row needs from the table (its own writes it asks of the state's actions); one object for
 * the table's life, so rows can skip renders.
 */
interface RowContext {
  measure(row: HTMLTableRowElement | null): void;
  /** True once per edit, for the box of the edit that just started: only then does it take the focus. */
  claimEditFocus(id: string): boolean;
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
  children: (ref: { current: HTMLInputElement & HTMLTextAreaElement | null }) => JSX.Element;
}) {
  const ref = useRef<HTMLInputElement & HTMLTextAreaElement | null>(null);
  useEffect(() => {
    if (!when()) return;
    ref.current?.focus();
    ref.current?.select();
  }, []);
  return children(ref);
}

/** Lines an edit box of a value across lines shows before it scrolls. */
const MAX_EDIT_ROWS = 10;

/** Whether the value being edited (as revealed, or as typed) runs across lines. */
function acrossLines(revealed: string | undefined, edited: string): boolean {
  return (revealed ?? "").includes("\n") || edited.includes("\n");
}

/** Enter asks to save (where `enterSaves`), Escape ends the edit. */
function editKeyDown(event: TargetedKeyboardEvent<HTMLElement>, enterSaves: boolean): void {
  if (event.key === "Enter" && enterSaves) {
    event.preventDefault();
    askSaveEdit();
  } else if (event.key === "Escape") {
    event.preventDefault();
    cancelEdit();
  }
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
  /** Only Reveal is offered: the row is a stored copy. */
  storedCopy: boolean;
  context: RowContext;
}

class KeyRow extends Component<RowProps> {
  private editButton = createRef<HTMLButtonElement>();

  shouldComponentUpdate(next: RowProps): boolean {
    return !shallowEqual(this.props, next);
  }

  // An edit that ended (Escape, Cancel, a change on disk) took its box and buttons away with the
  // focus in them: the focus goes to the row's Edit button, not to the page.
  componentDidUpdate(previous: RowProps): void {
    if (previous.editValue === null || this.props.editValue !== null) return;
    const active = document.activeElement;
    if (active === null || active === document.body) this.editButton.current?.focus();
  }

  render() {
    const { entry, index, editValue, revealed, value, expiry, offset, dragged, storedCopy, context } = this.props;
    const isEditing = editValue !== null && !storedCopy;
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
          {storedCopy ? null : (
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
          )}
        </td>
        <td role="cell" class="mono pd-key ellipsis" data-tip={entry.key_name} data-tip-cut>
          {entry.key_name}
        </td>
        <td role="cell" class="pd-value">
          {isEditing ? (
            // A row drawn again (the filter showed it, or it scrolled back into view) keeps its
            // edit's value but leaves the focus where the user put it.
            <FocusOnMount when={() => context.claimEditFocus(entry.id)}>
              {(ref) =>
                // A value across lines is edited in a box of lines, which keeps its line breaks
                // (a one-line box would drop them); Shift+Enter starts a new line there.
                acrossLines(value, editValue) ? (
                  <textarea
                    ref={ref}
                    class="input mono pd-inline-input pd-inline-lines"
                    placeholder={t("project.table.valuePlaceholder")}
                    rows={Math.min(editValue.split("\n").length, MAX_EDIT_ROWS)}
                    spellcheck={false}
                    value={editValue}
                    onInput={(event) => editInput(event.currentTarget.value)}
                    onKeyDown={(event) => editKeyDown(event, !event.shiftKey)}
                  />
                ) : (
                  <input
                    ref={ref}
                    class="input mono pd-inline-input"
                    placeholder={t("project.table.valuePlaceholder")}
                    value={editValue}
                    onInput={(event) => editInput(event.currentTarget.value)}
                    onKeyDown={(event) => editKeyDown(event, true)}
                  />
                )
              }
            </FocusOnMount>
          ) : (
            <span class="pd-value-line">
              {revealed ? <span class={`mono pd-revealed${value?.includes("\n") ? " is-lines" : ""}`}>{value}</span> : <span class="mono ellipsis pd-masked">{entry.masked_value}</span>}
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
                <button type="button" class="btn btn-primary btn-sm" onClick={askSaveEdit}>
                  {t("project.table.save")}
                </button>
                <button type="button" class="btn btn-outline btn-sm" onClick={cancelEdit}>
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
                  onClick={() => void reveal(entry.id)}
                >
                  <Glyph name={revealed ? "eye-off" : "eye"} />
                </button>
                {storedCopy ? null : (
                  <button
                    ref={this.editButton}
                    type="button"
                    class="btn btn-outline btn-sm pd-edit"
                    onClick={() => void startEdit(entry.id)}
                  >
                    {t("project.table.edit")}
                  </button>
                )}
              </>
            )}
            {storedCopy ? null : (
              <button
                type="button"
                class="icon-btn sm pd-delete"
                data-tip={t("project.table.delete")}
                aria-label={`${t("project.table.delete")}: ${entry.key_name}`}
                onClick={() => askDelete(entry)}
              >
                <Glyph name="trash" />
              </button>
            )}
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

/** Below this width of the list, each entry takes two lines (see project.css). */
const COMPACT_BELOW_PX = 640;

/** The one context the rows share, its drag handlers reaching the drag as it stands. */
function useRowContext(props: KeyTableProps, virtual: { current: RowVirtualizer | null }, sortable: SortableRows): RowContext {
  const sortableRef = useRef(sortable);
  sortableRef.current = sortable;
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
      pointerDown: (event, index) => sortableRef.current.pointerDown(event, index),
      handleKeyDown: (event, index) => sortableRef.current.handleKeyDown(event, index),
      handleBlur: () => sortableRef.current.handleBlur(),
    };
  }
  return contextRef.current;
}

/** The line the body shows in place of rows when it has none, or null when it has some. */
function emptyText({ hasFile, rows, entries, filter }: KeyTableProps): string | null {
  if (!hasFile || rows.length > 0) return null;
  if (entries.length === 0) return t("project.table.noKeys");
  return t("project.table.noMatches", { filter: filter.trim() });
}

/** The columns and the header row, which stays at the top while the body scrolls. */
function KeyTableHead({ headRef }: { headRef: Ref<HTMLTableSectionElement> }) {
  return (
    <>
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
    </>
  );
}

interface AddRowProps {
  row: AddRowState;
  ariaRowIndex: number;
  nextLine: number;
  onInput(patch: Partial<AddRowState>): void;
  onSubmit(): void;
  onClose(): void;
}

/** The add row as the table's last row, with the line under it that says why its key is refused. */
function AddRow({ row, ariaRowIndex, nextLine, onInput, onSubmit, onClose }: AddRowProps) {
  const valueBoxRef = useRef<HTMLInputElement>(null);
  // An opened add row shows whole, its buttons included, not just the box that takes the focus.
  const addRowRef = useRef<HTMLTableRowElement>(null);
  useEffect(() => {
    addRowRef.current?.scrollIntoView({ block: "nearest" });
  }, []);
  // So does the line under it that says why its key box holds no key name.
  const addErrorRef = useRef<HTMLTableRowElement>(null);
  useEffect(() => {
    if (row.keyError) addErrorRef.current?.scrollIntoView({ block: "nearest" });
  }, [row.keyError]);
  const keyDown = (event: TargetedKeyboardEvent<HTMLInputElement>, box: "key" | "value") => {
    if (event.key === "Enter") {
      event.preventDefault();
      onSubmit();
    } else if (event.key === "Escape") {
      event.preventDefault();
      onClose();
    } else if (event.key === "Tab" && !event.shiftKey && box === "key") {
      event.preventDefault();
      valueBoxRef.current?.focus();
    }
  };
  return (
    <>
      <tr ref={addRowRef} class="pd-row pd-add-row" role="row" aria-rowindex={ariaRowIndex}>
        <td role="cell" class="pd-cell-handle" />
        <td role="cell" class="pd-add-key">
          <FocusOnMount>
            {(ref) => (
              <input
                ref={ref}
                class="input mono pd-inline-input"
                placeholder={t("project.table.keyPlaceholder")}
                aria-label={t("project.table.key")}
                value={row.key}
                aria-invalid={row.keyError ? "true" : undefined}
                aria-describedby={row.keyError ? ADD_KEY_ERROR_ID : undefined}
                onInput={(event) => onInput({ key: event.currentTarget.value })}
                onKeyDown={(event) => keyDown(event, "key")}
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
            value={row.value}
            onInput={(event) => onInput({ value: event.currentTarget.value })}
            onKeyDown={(event) => keyDown(event, "value")}
          />
        </td>
        <td role="cell" class="pd-cell-status">
          <span class="chip pd-status pd-status-new">{t("project.table.newBadge")}</span>
        </td>
        <td role="cell" class="pd-cell-line pd-center mono muted">{nextLine}</td>
        <td role="cell" class="pd-cell-actions pd-right">
          <span class="pd-actions">
            <button
              type="button"
              class="btn btn-primary btn-sm"
              disabled={row.key.trim() === ""}
              onClick={onSubmit}
            >
              {t("project.table.save")}
            </button>
            <button type="button" class="btn btn-outline btn-sm" onClick={onClose}>
              {t("project.table.cancel")}
            </button>
          </span>
        </td>
      </tr>
      {row.keyError ? (
        <tr ref={addErrorRef} class="pd-add-error-row" role="row" aria-rowindex={ariaRowIndex + 1}>
          <td role="cell" colSpan={6}>
            <p id={ADD_KEY_ERROR_ID} class="field-error" role="alert">
              {row.keyError}
            </p>
          </td>
        </tr>
      ) : null}
    </>
  );
}

/** The rows in view between the spacers that hold the room of the rows not drawn. */
function drawnRows(
  { rows, editing, revealedValues, revealedExpirations, storedCopy }: KeyTableProps,
  virtualizer: RowVirtualizer,
  headHeight: number,
  drag: DragState | null,
  context: RowContext,
): JSX.Element[] {
  const items = virtualizer.getVirtualItems();
  // Read after the items, which bring the measurements up to date: a drag's offsets then come from
  // the same sizes as the spacers, also in the render that a row's new size starts.
  const boxes = virtualizer.measurementsCache;
  const drawn: JSX.Element[] = [];
  let cursor = headHeight;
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
        storedCopy={storedCopy}
        context={context}
      />,
    );
  });
  const rest = virtualizer.getTotalSize() - cursor;
  if (items.length > 0) drawn.push(<Spacer key="gap-end" height={Math.max(rest, 0)} />);
  return drawn;
}

export function KeyTable(props: KeyTableProps) {
  const { rows, addRow } = props;
  const scrollRef = useRef<HTMLDivElement>(null);
  const headRef = useRef<HTMLTableSectionElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const [headHeight, setHeadHeight] = useState(34);
  const compact = useWidthBelow(scrollRef, COMPACT_BELOW_PX);
  const virtualRef = useRef<RowVirtualizer | null>(null);
  const [announcement, setAnnouncement] = useState("");
  const sortable = useSortableRows({ ...props, onDrop: askReorder }, scrollRef, headHeight, virtualRef, setAnnouncement);
  const context = useRowContext(props, virtualRef, sortable);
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

  // A new filter or another file starts from the top of its list, not where the last one was left.
  const shownList = useRef(`${props.fileId ?? ""}\n${props.filter}`);
  useLayoutEffect(() => {
    const list = `${props.fileId ?? ""}\n${props.filter}`;
    if (list === shownList.current) return;
    shownList.current = list;
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [props.fileId, props.filter]);

  // The header and the rows change height with the card's width (two-line rows when narrow).
  const measuredLayout = useRef("");
  useLayoutEffect(() => {
    const layout = `${scrollRef.current?.clientWidth ?? 0}:${compact}`;
    const drawn = bodyRef.current?.querySelectorAll<HTMLTableRowElement>("tr[data-entry-id]") ?? [];
    if (layout === measuredLayout.current || drawn.length === 0) return;
    measuredLayout.current = layout;
    const head = headRef.current?.getBoundingClientRect().height ?? 0;
    if (head > 0 && head !== headHeight) setHeadHeight(head);
    const heights = [...drawn].map((row) => row.getBoundingClientRect().height);
    const typical = Math.min(...heights);
    if (typical > 0 && Number.isFinite(typical)) {
      setEstimate(typical);
      drawn.forEach((row, i) => virtualizer.resizeItem(Number(row.dataset.index), heights[i]));
    }
  });

  const drawn = drawnRows(props, virtualizer, headHeight, drag, context);

  return (
    <div class="pd-table-scroll" ref={scrollRef}>
      <table
        class={`pd-keys${compact ? " is-compact" : ""}${drag ? " is-sorting" : ""}${drag?.scrolling ? " is-scrolling" : ""}`}
        role="table"
        aria-rowcount={bodyRows + 1 + (addRow.open ? (addRow.keyError ? 2 : 1) : 0)}
      >
        <KeyTableHead headRef={headRef} />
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
            <AddRow
              row={addRow}
              ariaRowIndex={bodyRows + 2}
              nextLine={props.nextLine}
              onInput={props.onAddInput}
              onSubmit={props.onAddSubmit}
              onClose={props.onAddClose}
            />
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
