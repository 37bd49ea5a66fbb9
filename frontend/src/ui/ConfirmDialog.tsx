// The shared confirm dialog: a native modal <dialog>. Cancel takes the focus, Escape cancels, a
// click outside never closes it.
import { useEffect, useId, useRef } from "preact/hooks";
import type { ComponentChildren } from "preact";
import { t } from "../i18n/i18n";
import { useModal } from "./modal";

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  description: ComponentChildren;
  cancelLabel?: string;
  confirmLabel?: string;
  destructive?: boolean;
  /** Disables the confirm button (an action in flight). */
  busy?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  /** Where the focus goes when the dialog closes, when not back to the opener. */
  returnFocus?: () => HTMLElement | null | undefined;
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  const dialogRef = useRef<HTMLDialogElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  // Set while a close event of our own close() is due (it comes a task later, maybe after the
  // next request opened the dialog again, which it must not cancel).
  const closedByUs = useRef(false);

  const titleId = useId();
  const descriptionId = useId();
  useEffect(() => {
    if (!props.open && dialogRef.current?.open) closedByUs.current = true;
  }, [props.open]);
  useModal(dialogRef, props.open, { initialFocus: () => cancelRef.current, returnFocus: props.returnFocus });

  // The dialog stays open until the caller says otherwise; Escape asks the caller to cancel.
  const onCancelEvent = (event: Event) => {
    event.preventDefault();
    props.onCancel();
  };

  return (
    <dialog ref={dialogRef} class="confirm-dialog" role="alertdialog" aria-labelledby={titleId}
      aria-describedby={descriptionId} onCancel={onCancelEvent}
      onClose={() => {
        // The browser closed it on its own (a repeated Escape): that is a cancel too. Our own
        // close's late event, or one that comes when the dialog is open again, changes nothing.
        if (closedByUs.current) closedByUs.current = false;
        else if (props.open && !dialogRef.current?.open) props.onCancel();
      }}
    >
      {props.open ? (
        <div class="dialog-body">
          <h2 id={titleId} class="dialog-title">{props.title}</h2>
          <div id={descriptionId} class="dialog-description">{props.description}</div>
          <div class="dialog-footer">
            <button ref={cancelRef} type="button" class="btn btn-outline" onClick={props.onCancel}>
              {props.cancelLabel ?? t("confirm.cancel")}
            </button>
            <button
              type="button"
              class={props.destructive ? "btn btn-destructive" : "btn btn-primary"}
              disabled={props.busy}
              onClick={props.onConfirm}
            >
              {props.confirmLabel ?? t("confirm.confirm")}
            </button>
          </div>
        </div>
      ) : null}
    </dialog>
  );
}
