// The page's tooltips: one element, shown for the control under the pointer or with the keyboard
// focus, and gone as soon as that control is gone, covered by a modal dialog or pressed. The web
// view's own tooltips (from `title`) follow only pointer moves, so they stayed over a dialog or a
// new project; none is used.
//
// A control asks for one with `data-tip="text"`; `data-tip-cut` shows it only while the control's
// own text is cut (an ellipsis), so a name shown whole gets no tooltip repeating it.

const SHOW_DELAY_MS = 450;
const GAP = 6;
const MARGIN = 8;

interface Shown {
  anchor: HTMLElement;
  /** The anchor's own aria-describedby before the tooltip added itself, or null. */
  describedBy: string | null;
}

let tip: HTMLDivElement | null = null;
let shown: Shown | null = null;
let pending: { anchor: HTMLElement; timer: ReturnType<typeof setTimeout> } | null = null;
let watcher: MutationObserver | null = null;
// A control pressed with the pointer shows no tooltip again until the pointer leaves it.
let pressed: HTMLElement | null = null;

function anchorOf(target: EventTarget | null): HTMLElement | null {
  return target instanceof Element ? target.closest<HTMLElement>("[data-tip]") : null;
}

function isCut(el: HTMLElement): boolean {
  return el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1;
}

/** The innermost open modal dialog, or null. */
function topModal(): HTMLDialogElement | null {
  const open = Array.from(document.querySelectorAll("dialog[open]")).filter((dialog) => {
    try {
      return dialog.matches(":modal");
    } catch {
      return true;
    }
  });
  return (open[open.length - 1] as HTMLDialogElement | undefined) ?? null;
}

/** Whether `anchor` may show its tooltip now: on the page, not under a dialog, text worth telling. */
function tellable(anchor: HTMLElement): boolean {
  const text = anchor.dataset.tip ?? "";
  if (!anchor.isConnected || text === "" || anchor.closest("[inert]")) return false;
  const modal = topModal();
  if (modal && !modal.contains(anchor)) return false;
  if (anchor.hasAttribute("data-tip-cut") && !isCut(anchor)) return false;
  return anchor.getClientRects().length > 0;
}

function element(): HTMLDivElement {
  if (!tip) {
    tip = document.createElement("div");
    tip.id = "mirovan-tooltip";
    tip.className = "tooltip";
    tip.setAttribute("role", "tooltip");
    tip.hidden = true;
  }
  return tip;
}

/** Below the anchor when there is room, else above it; always inside the window. */
function place(anchor: HTMLElement, el: HTMLElement): void {
  const box = anchor.getBoundingClientRect();
  const own = el.getBoundingClientRect();
  let top = box.bottom + GAP;
  if (top + own.height > innerHeight - MARGIN && box.top - GAP - own.height >= MARGIN) top = box.top - GAP - own.height;
  const left = Math.min(Math.max(box.left + box.width / 2 - own.width / 2, MARGIN), Math.max(innerWidth - own.width - MARGIN, MARGIN));
  el.style.top = `${Math.round(Math.max(top, MARGIN))}px`;
  el.style.left = `${Math.round(left)}px`;
}

// Names the tooltip as the anchor's description unless the anchor's name already says it.
function describe(anchor: HTMLElement, text: string): string | null {
  const before = anchor.getAttribute("aria-describedby");
  const name = anchor.getAttribute("aria-label") ?? anchor.textContent ?? "";
  if (!name.includes(text)) anchor.setAttribute("aria-describedby", before ? `${before} ${element().id}` : element().id);
  return before;
}

function undescribe(current: Shown): void {
  const { anchor, describedBy } = current;
  if (describedBy === null) anchor.removeAttribute("aria-describedby");
  else anchor.setAttribute("aria-describedby", describedBy);
}

function show(anchor: HTMLElement): void {
  cancelPending();
  if (!tellable(anchor)) return;
  if (shown) hide();
  const el = element();
  const text = anchor.dataset.tip ?? "";
  el.textContent = text;
  // Inside a dialog's top layer when the anchor is in one, else over the page.
  const host = anchor.closest("dialog") ?? document.body;
  if (el.parentElement !== host) host.appendChild(el);
  el.hidden = false;
  place(anchor, el);
  shown = { anchor, describedBy: describe(anchor, text) };
  watch();
}

export function hideTooltip(): void {
  cancelPending();
  hide();
}

function hide(): void {
  if (!shown) return;
  undescribe(shown);
  shown = null;
  if (tip) tip.hidden = true;
  watcher?.disconnect();
}

function cancelPending(): void {
  if (pending) clearTimeout(pending.timer);
  pending = null;
}

// While a tooltip shows, any change that removes its control, changes its text or opens a dialog
// over it takes the tooltip away (or updates its text).
function watch(): void {
  watcher ??= new MutationObserver(() => {
    if (!shown) return;
    const { anchor } = shown;
    if (!tellable(anchor)) hide();
    else if (tip && tip.textContent !== anchor.dataset.tip) show(anchor);
  });
  watcher.observe(document.body, {
    subtree: true, childList: true, attributes: true, attributeFilter: ["data-tip", "open", "inert", "hidden"],
  });
}

function onPointerOver(event: PointerEvent): void {
  const anchor = anchorOf(event.target);
  if (!anchor || anchor === shown?.anchor || anchor === pending?.anchor || anchor === pressed) return;
  cancelPending();
  if (shown) {
    // Moving from one control to the next keeps tooltips coming without a new wait.
    show(anchor);
    return;
  }
  pending = { anchor, timer: setTimeout(() => show(anchor), SHOW_DELAY_MS) };
}

function onPointerOut(event: PointerEvent): void {
  const anchor = anchorOf(event.target);
  if (!anchor) return;
  const into = event.relatedTarget instanceof Node && anchor.contains(event.relatedTarget);
  if (into) return;
  if (pressed === anchor) pressed = null;
  if (pending?.anchor === anchor) cancelPending();
  if (shown?.anchor === anchor && document.activeElement !== anchor) hide();
}

function onFocusIn(event: FocusEvent): void {
  const anchor = anchorOf(event.target);
  if (!anchor || anchor !== event.target) return;
  let keyboard = true;
  try {
    keyboard = anchor.matches(":focus-visible");
  } catch {
    // Without :focus-visible every focus counts.
  }
  if (keyboard) show(anchor);
}

function onFocusOut(event: FocusEvent): void {
  if (shown && shown.anchor === event.target) hide();
}

function onPointerDown(event: PointerEvent): void {
  pressed = anchorOf(event.target);
  hideTooltip();
}

function onKeyDown(event: KeyboardEvent): void {
  if (event.key === "Escape" && shown) hide();
}

// A scroll takes the pointer's control away from under it; a focused control keeps its tooltip,
// moved along with it (moving the focus scrolls it into view).
function onScroll(): void {
  cancelPending();
  if (!shown) return;
  if (document.activeElement === shown.anchor && tellable(shown.anchor) && tip) place(shown.anchor, tip);
  else hide();
}

let installed = false;

/** Starts the tooltips for the whole page; once is enough. */
export function installTooltips(): void {
  if (installed || typeof document === "undefined") return;
  installed = true;
  document.addEventListener("pointerover", onPointerOver, true);
  document.addEventListener("pointerout", onPointerOut, true);
  document.addEventListener("focusin", onFocusIn, true);
  document.addEventListener("focusout", onFocusOut, true);
  document.addEventListener("pointerdown", onPointerDown, true);
  document.addEventListener("keydown", onKeyDown, true);
  document.addEventListener("scroll", onScroll, { capture: true, passive: true });
  // Leaving the window leaves its controls too.
  window.addEventListener("blur", () => hideTooltip());
}
