// The key table of the active env file: masked values, reveal and edit, the add row, and a
// drag-and-drop reorder that works with the pointer and from the keyboard.
import { useEffect, useRef, useState } from "preact/hooks";
import type { CSSProperties, JSX, TargetedKeyboardEvent, TargetedPointerEvent } from "preact";
import { EyeIcon, EyeOffIcon, GripIcon, TrashIcon } from "../ui/icons";
import type { MaskedEnvEntry } from "../types";
import { centres, closestIndex, entryStatus, rowOffset, secondsLeft, type DragState, type RowBox } from "./keyRules";
import { t } from "../i18n/i18n";

export interface AddRowState {
  open: boolean;
  key: string;
  value: string;
}

export interface KeyTableProps {
  /** The rows shown: the active file's entries narrowed by the filter, in line order. */
  rows: MaskedEnvEntry[];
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

function measureRows(body: HTMLTableSectionElement | null): RowBox[] {
  if (!body) return [];
  return Array.from(body.querySelectorAll<HTMLTableRowElement>("tr[data-entry-id]")).map((row) => {
    const rect = row.getBoundingClientRect();
    return { top: rect.top, height: rect.height };
  });
}

function useSortableRows(rows: MaskedEnvEntry[], onDrop: (draggedId: string, targetId: string) => void) {
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const [drag, setDrag] = useState<DragState | null>(null);
  const [announcement, setAnnouncement] = useState("");
  const dragRef = useRef<DragState | null>(null);
  dragRef.current = drag;
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const stopPointer = useRef<(() => void) | null>(null);

  useEffect(() => () => stopPointer.current?.(), []);

  const finish = (state: DragState | null, drop: boolean) => {
    setDrag(null);
    if (!state) return;
    const list = rowsRef.current;
    const dragged = list[state.from];
    const target = list[state.over];
    if (drop && dragged && target && dragged.id !== target.id) {
      setAnnouncement(t("project.table.dropped", { key: dragged.key_name }));
      onDrop(dragged.id, target.id);
    } else if (!drop) {
      setAnnouncement(t("project.table.cancelled"));
    }
  };

  const onPointerDown = (event: TargetedPointerEvent<HTMLButtonElement>, index: number) => {
    if (event.button !== 0 || dragRef.current) return;
    try {
      // Keeps the moves and the release coming when the pointer leaves the window.
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // Capture is a nicety; the window listeners still see the pointer inside the window.
    }
    const startX = event.clientX;
    const startY = event.clientY;
    let active = false;
    const move = (e: PointerEvent) => {
      const dx = e.clientX - startX;
      const dy = e.clientY - startY;
      if (!active) {
        if (Math.hypot(dx, dy) < DRAG_START_PX) return;
        active = true;
        const boxes = measureRows(bodyRef.current);
        setDrag({ mode: "pointer", from: index, over: index, dy, boxes });
        return;
      }
      e.preventDefault();
      const current = dragRef.current;
      if (!current) return;
      const centre = current.boxes[index].top + current.boxes[index].height / 2 + dy;
      setDrag({ ...current, dy, over: closestIndex(centres(current.boxes), centre) });
    };
    const up = (e: PointerEvent) => {
      cleanup();
      if (!active) return;
      const body = bodyRef.current?.getBoundingClientRect();
      const inside = !!body && e.clientY >= body.top && e.clientY <= body.bottom && e.clientX >= body.left && e.clientX <= body.right;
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
      stopPointer.current = null;
    };
    stopPointer.current?.();
    stopPointer.current = cleanup;
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    window.addEventListener("keydown", key, true);
  };

  const onHandleKeyDown = (event: TargetedKeyboardEvent<HTMLButtonElement>, index: number) => {
    const current = dragRef.current;
    const key = event.key;
    if (!current) {
      if (key === " " || key === "Enter") {
        event.preventDefault();
        setDrag({ mode: "keyboard", from: index, over: index, dy: 0, boxes: measureRows(bodyRef.current) });
        setAnnouncement(t("project.table.picked", { key: rowsRef.current[index]?.key_name ?? "" }));
      }
      return;
    }
    if (current.mode !== "keyboard") return;
    if (key === "ArrowUp" || key === "ArrowLeft" || key === "ArrowDown" || key === "ArrowRight") {
      event.preventDefault();
      const step = key === "ArrowUp" || key === "ArrowLeft" ? -1 : 1;
      const over = Math.min(Math.max(current.over + step, 0), rowsRef.current.length - 1);
      setDrag({ ...current, over });
      setAnnouncement(
        t("project.table.moved", { key: rowsRef.current[current.from]?.key_name ?? "", position: over + 1, count: rowsRef.current.length }),
      );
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

  const onHandleBlur = () => {
    if (dragRef.current?.mode === "keyboard") finish(dragRef.current, false);
  };

  return { bodyRef, drag, announcement, onPointerDown, onHandleKeyDown, onHandleBlur };
}

function StatusBadge({ entry }: { entry: MaskedEnvEntry }) {
  const status = entryStatus(entry);
  return <span class={`chip pd-status ${status === "secret" ? "pd-status-secret" : "tone-grey"}`}>{status}</span>;
}

function FocusOnMount({ children }: { children: (ref: { current: HTMLInputElement | null }) => JSX.Element }) {
  const ref = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  return children(ref);
}

export function KeyTable(props: KeyTableProps) {
  const { rows, editing, revealedValues, revealedExpirations, addRow } = props;
  const sortable = useSortableRows(rows, props.onDrop);
  const valueBoxRef = useRef<HTMLInputElement>(null);
  const now = Date.now();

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

  return (
    <div class="pd-table-scroll">
      <table class={`pd-keys${sortable.drag ? " is-sorting" : ""}`}>
        <colgroup>
          <col class="pd-col-handle" />
          <col class="pd-col-key" />
          <col class="pd-col-value" />
          <col class="pd-col-status" />
          <col class="pd-col-line" />
          <col class="pd-col-actions" />
        </colgroup>
        <thead>
          <tr>
            <th aria-label={t("project.table.drag")} />
            <th>{t("project.table.key")}</th>
            <th>{t("project.table.value")}</th>
            <th>{t("project.table.status")}</th>
            <th class="pd-center">{t("project.table.line")}</th>
            <th class="pd-right">{t("project.table.actions")}</th>
          </tr>
        </thead>
        <tbody ref={sortable.bodyRef}>
          {rows.map((entry, index) => {
            const isEditing = editing?.id === entry.id;
            const revealed = entry.id in revealedValues;
            const expiry = revealedExpirations[entry.id];
            const seconds = expiry === undefined ? 0 : secondsLeft(expiry, now);
            const drag = sortable.drag;
            const offset = drag ? rowOffset(drag, index) : 0;
            const dragging = drag?.from === index;
            const style: CSSProperties = {};
            if (drag) {
              style.transform = `translateY(${offset}px)`;
              style.transition = dragging && drag.mode === "pointer" ? "none" : "transform 150ms ease";
            }
            return (
              <tr
                key={entry.id}
                data-entry-id={entry.id}
                class={`pd-row${dragging ? " is-dragging" : ""}${isEditing ? " is-editing" : ""}`}
                style={style}
              >
                <td class="pd-handle-cell">
                  <button
                    type="button"
                    class="icon-btn sm pd-handle"
                    title={t("project.table.drag")}
                    aria-label={`${t("project.table.drag")}: ${entry.key_name}`}
                    aria-pressed={dragging ? "true" : "false"}
                    onPointerDown={(event) => sortable.onPointerDown(event, index)}
                    onKeyDown={(event) => sortable.onHandleKeyDown(event, index)}
                    onBlur={sortable.onHandleBlur}
                  >
                    <GripIcon size={14} />
                  </button>
                </td>
                <td class="mono pd-key ellipsis" title={entry.key_name}>
                  {entry.key_name}
                </td>
                <td class="pd-value">
                  {isEditing ? (
                    <FocusOnMount>
                      {(ref) => (
                        <input
                          ref={ref}
                          class="input mono pd-inline-input"
                          placeholder={t("project.table.valuePlaceholder")}
                          value={editing.value}
                          onInput={(event) => props.onEditInput(event.currentTarget.value)}
                          onKeyDown={(event) => {
                            if (event.key === "Enter") {
                              event.preventDefault();
                              props.onAskSave();
                            } else if (event.key === "Escape") {
                              event.preventDefault();
                              props.onCancelEdit();
                            }
                          }}
                        />
                      )}
                    </FocusOnMount>
                  ) : (
                    <span class="pd-value-line">
                      <span class={`mono ellipsis ${revealed ? "pd-revealed" : "pd-masked"}`}>
                        {revealed ? revealedValues[entry.id] : entry.masked_value}
                      </span>
                      {revealed && expiry !== undefined && seconds > 0 ? (
                        <span class="chip tone-grey pd-countdown">{t("project.table.autoHides", { seconds })}</span>
                      ) : null}
                    </span>
                  )}
                </td>
                <td>
                  <StatusBadge entry={entry} />
                </td>
                <td class="pd-center mono muted">{entry.line_number}</td>
                <td class="pd-right">
                  <span class="pd-actions">
                    {isEditing ? (
                      <>
                        <button type="button" class="btn btn-primary btn-sm" onClick={props.onAskSave}>
                          {t("project.table.save")}
                        </button>
                        <button type="button" class="btn btn-outline btn-sm" onClick={props.onCancelEdit}>
                          {t("project.table.cancel")}
                        </button>
                      </>
                    ) : (
                      <>
                        <button
                          type="button"
                          class="icon-btn sm"
                          title={t("project.table.reveal")}
                          aria-label={`${t("project.table.reveal")}: ${entry.key_name}`}
                          aria-pressed={revealed ? "true" : "false"}
                          onClick={() => props.onReveal(entry.id)}
                        >
                          {revealed ? <EyeOffIcon size={14} /> : <EyeIcon size={14} />}
                        </button>
                        <button type="button" class="btn btn-outline btn-sm" onClick={() => props.onEdit(entry.id)}>
                          {t("project.table.edit")}
                        </button>
                      </>
                    )}
                    <button
                      type="button"
                      class="icon-btn sm pd-delete"
                      title={t("project.table.delete")}
                      aria-label={`${t("project.table.delete")}: ${entry.key_name}`}
                      onClick={() => props.onAskDelete(entry)}
                    >
                      <TrashIcon size={14} />
                    </button>
                  </span>
                </td>
              </tr>
            );
          })}
          {addRow.open ? (
            <tr class="pd-row pd-add-row">
              <td />
              <td>
                <FocusOnMount>
                  {(ref) => (
                    <input
                      ref={ref}
                      class="input mono pd-inline-input"
                      placeholder={t("project.table.keyPlaceholder")}
                      value={addRow.key}
                      onInput={(event) => props.onAddInput({ key: event.currentTarget.value })}
                      onKeyDown={(event) => addKeyDown(event, "key")}
                    />
                  )}
                </FocusOnMount>
              </td>
              <td>
                <input
                  ref={valueBoxRef}
                  class="input mono pd-inline-input"
                  placeholder={t("project.table.valuePlaceholder")}
                  value={addRow.value}
                  onInput={(event) => props.onAddInput({ value: event.currentTarget.value })}
                  onKeyDown={(event) => addKeyDown(event, "value")}
                />
              </td>
              <td>
                <span class="chip pd-status pd-status-new">{t("project.table.newBadge")}</span>
              </td>
              <td class="pd-center mono muted">{props.nextLine}</td>
              <td class="pd-right">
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
      <div class="pd-sr-only" aria-live="assertive">
        {sortable.announcement}
      </div>
    </div>
  );
}
