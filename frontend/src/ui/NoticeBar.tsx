import { createPortal } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { t } from "../i18n/i18n";
import { clearNotice, useAppState, type NoticeKind } from "../state/store";
import { AlertCircleIcon, CheckCircleIcon, CloseIcon, InfoIcon } from "./icons";
import "./notice.css";

function NoticeContent({ notice, kind }: { notice: string; kind: NoticeKind | "" }) {
  const Icon = kind === "error" ? AlertCircleIcon : kind === "success" ? CheckCircleIcon : InfoIcon;
  return (
    <>
      <Icon size={16} />
      <span class="ellipsis notice-text" data-tip={notice} data-tip-cut>{notice}</span>
      <button type="button" class="icon-btn sm" data-tip={t("notice.dismiss")} aria-label={t("notice.dismiss")} onClick={clearNotice}>
        <CloseIcon size={14} />
      </button>
    </>
  );
}

/** The frame's notice strip: one notice at a time, dismissable. */
export function NoticeBar() {
  const notice = useAppState((s) => s.notice);
  const kind = useAppState((s) => s.noticeKind);
  if (notice === "") return null;
  return (
    <div class={`notice-bar notice-${kind || "info"}`} role={kind === "error" ? "alert" : "status"}>
      <NoticeContent notice={notice} kind={kind} />
    </div>
  );
}

/** The notice line of the landing and unlock screens. */
export function NoticeLine() {
  const notice = useAppState((s) => s.notice);
  const kind = useAppState((s) => s.noticeKind);
  if (notice === "") return null;
  // An error (a wrong passphrase, a refused target) reads as one: the error tone and its icon.
  if (kind === "error") {
    return (
      <p class="notice-line notice-line-error" role="alert">
        <AlertCircleIcon size={15} />
        <span>{notice}</span>
      </p>
    );
  }
  return <p class="notice-line muted" role="status">{notice}</p>;
}

function isModal(dialog: HTMLDialogElement): boolean {
  try {
    return dialog.matches(":modal");
  } catch {
    return true;
  }
}

/**
 * The modal dialog the user is looking at: the last one opened of those still open. Everything
 * outside it is inert, so that is where a notice must go to be seen, read and dismissed.
 */
function useTopDialog(): HTMLDialogElement | null {
  const [top, setTop] = useState<HTMLDialogElement | null>(null);
  useEffect(() => {
    let order: HTMLDialogElement[] = [];
    const update = () => {
      const open = Array.from(document.querySelectorAll("dialog")).filter((dialog) => dialog.open && isModal(dialog));
      order = [...order.filter((dialog) => open.includes(dialog)), ...open.filter((dialog) => !order.includes(dialog))];
      setTop(order[order.length - 1] ?? null);
    };
    const observer = new MutationObserver(update);
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["open"] });
    update();
    return () => observer.disconnect();
  }, []);
  return top;
}

const GAP = 8;

/** Above the dialog when there is room, else below it, else over the top of the window. */
function placeAbove(notice: HTMLElement, dialog: HTMLElement): void {
  const box = dialog.getBoundingClientRect();
  const height = notice.getBoundingClientRect().height;
  let top = GAP;
  if (box.top - height - GAP >= GAP) top = box.top - height - GAP;
  else if (box.bottom + GAP + height + GAP <= window.innerHeight) top = box.bottom + GAP;
  notice.style.top = `${Math.round(top)}px`;
}

function FloatingNotice({ dialog, notice, kind }: { dialog: HTMLDialogElement; notice: string; kind: NoticeKind | "" }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    // A popover shown after the dialog lies above it in the top layer, over its backdrop.
    if (typeof element.showPopover === "function" && !element.matches(":popover-open")) element.showPopover();
    const place = () => placeAbove(element, dialog);
    place();
    const resized = new ResizeObserver(place);
    resized.observe(dialog);
    resized.observe(element);
    window.addEventListener("resize", place);
    return () => {
      resized.disconnect();
      window.removeEventListener("resize", place);
    };
  }, [dialog]);
  return (
    <div ref={ref} popover="manual" class={`notice-float notice-${kind || "info"}`} role={kind === "error" ? "alert" : "status"}>
      <NoticeContent notice={notice} kind={kind} />
    </div>
  );
}

/**
 * The current error while a modal dialog is open, in the top layer above it: the page under the
 * backdrop is blurred and inert, and a failed action of a dialog says why only here. Success and
 * info notices stay in the page's own bar.
 */
export function DialogNotice() {
  const notice = useAppState((s) => s.notice);
  const kind = useAppState((s) => s.noticeKind);
  const dialog = useTopDialog();
  if (notice === "" || kind !== "error" || !dialog) return null;
  // A new element for each notice, so each one is announced.
  return createPortal(<FloatingNotice key={`${kind}:${notice}`} dialog={dialog} notice={notice} kind={kind} />, dialog);
}
