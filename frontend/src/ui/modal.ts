// Modal dialogs as keyboard users need them: the native <dialog> shown modally, focus kept inside
// while it is open (WebKitGTK's showModal lets Tab walk out of it), a chosen first focus, and on
// close the focus back on the opener, or on its nearest neighbour when the opener went away.
import { useEffect, useRef } from "preact/hooks";
import type { RefObject } from "preact";

const TABBABLE = [
  "button", "input", "select", "textarea", "a[href]", "[tabindex]", "[contenteditable=true]",
].join(",");

function usable(el: Element): el is HTMLElement {
  if (!(el instanceof HTMLElement) || !el.isConnected) return false;
  if ((el as HTMLButtonElement).disabled || el.closest("[inert]")) return false;
  if (el.getAttribute("tabindex") === "-1") return false;
  return el.getClientRects().length > 0;
}

/** The elements Tab visits inside `root`, in document order. */
export function tabbables(root: ParentNode): HTMLElement[] {
  return Array.from(root.querySelectorAll(TABBABLE)).filter(usable);
}

// The open dialogs, innermost last: only the innermost keeps the focus.
const stack: HTMLDialogElement[] = [];

function onKeyDown(event: KeyboardEvent) {
  const dialog = stack[stack.length - 1];
  if (!dialog || event.key !== "Tab" || event.defaultPrevented) return;
  const inside = tabbables(dialog);
  const active = document.activeElement;
  const at = active instanceof HTMLElement ? inside.indexOf(active) : -1;
  if (inside.length === 0) {
    event.preventDefault();
    dialog.focus();
    return;
  }
  if (at === -1) {
    event.preventDefault();
    (event.shiftKey ? inside[inside.length - 1] : inside[0]).focus();
  } else if (event.shiftKey && at === 0) {
    event.preventDefault();
    inside[inside.length - 1].focus();
  } else if (!event.shiftKey && at === inside.length - 1) {
    event.preventDefault();
    inside[0].focus();
  }
}

function onFocusIn(event: FocusEvent) {
  const dialog = stack[stack.length - 1];
  if (!dialog || !(event.target instanceof Node) || dialog.contains(event.target)) return;
  (tabbables(dialog)[0] ?? dialog).focus();
}

function push(dialog: HTMLDialogElement) {
  if (stack.length === 0) {
    document.addEventListener("keydown", onKeyDown, true);
    document.addEventListener("focusin", onFocusIn, true);
  }
  stack.push(dialog);
}

function pop(dialog: HTMLDialogElement) {
  const at = stack.indexOf(dialog);
  if (at !== -1) stack.splice(at, 1);
  if (stack.length === 0) {
    document.removeEventListener("keydown", onKeyDown, true);
    document.removeEventListener("focusin", onFocusIn, true);
  }
}

export interface ModalOptions {
  /** The element that takes the focus when the dialog opens; else its first control. */
  initialFocus?: () => HTMLElement | null | undefined;
  /** Where the focus goes on close, when it names a usable element; else the opener. */
  returnFocus?: () => HTMLElement | null | undefined;
}

interface Opener {
  element: HTMLElement | null;
  around: HTMLElement[];  // the page's controls when the dialog opened, to find a neighbour
}
const openers = new Map<HTMLDialogElement, Opener>();

// The control that last had the focus: an opener that disables itself on the click (the update
// button while checking) has lost the focus by the time its dialog opens.
let lastFocused: HTMLElement | null = null;
if (typeof document !== "undefined") {
  document.addEventListener("focusin", (event) => {
    if (event.target instanceof HTMLElement) lastFocused = event.target;
  }, true);
}

function noteOpener(dialog: HTMLDialogElement) {
  const active = document.activeElement;
  const focused = active instanceof HTMLElement && active !== document.body ? active : lastFocused?.isConnected ? lastFocused : null;
  const element = focused && !dialog.contains(focused) ? focused : null;
  openers.set(dialog, { element, around: element ? tabbables(document) : [] });
}

function restoreFocus(dialog: HTMLDialogElement, preferred: HTMLElement | null | undefined) {
  const opener = openers.get(dialog) ?? { element: null, around: [] };
  openers.delete(dialog);
  const top = stack[stack.length - 1];
  if (top && top.contains(document.activeElement)) {
    // A dialog opened from this one is still open: when it closes, the focus goes where this
    // one's would have gone.
    for (const [other, otherOpener] of openers) {
      if (otherOpener.element && dialog.contains(otherOpener.element)) openers.set(other, opener);
    }
    return;
  }
  if (preferred && usable(preferred)) {
    preferred.focus();
    return;
  }
  const { element, around } = opener;
  if (element && usable(element)) {
    element.focus();
    return;
  }
  // The opener went away (its row was deleted): the next control after it, else the one before.
  const at = element ? around.indexOf(element) : -1;
  if (at === -1) return;
  const next = around.slice(at + 1).find(usable) ?? around.slice(0, at).reverse().find(usable);
  next?.focus();
}

/** Shows `ref`'s dialog modally while `open`, with the focus rules above. */
export function useModal(ref: RefObject<HTMLDialogElement | null>, open: boolean, options: ModalOptions = {}) {
  const optionsRef = useRef(options);
  optionsRef.current = options;

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      noteOpener(dialog);
      if (!dialog.hasAttribute("tabindex")) dialog.tabIndex = -1;
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
      push(dialog);
      const first = optionsRef.current.initialFocus?.() ?? tabbables(dialog)[0] ?? dialog;
      first.focus();
    } else if (!open && dialog.open) {
      pop(dialog);
      dialog.close();
      restoreFocus(dialog, optionsRef.current.returnFocus?.());
    }
  }, [open]);

  // A dialog taken off the page while open lets go of the focus too.
  useEffect(() => () => {
    const dialog = ref.current;
    if (dialog && stack.includes(dialog)) {
      pop(dialog);
      restoreFocus(dialog, optionsRef.current.returnFocus?.());
    }
  }, []);
}
