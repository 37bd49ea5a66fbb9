// Page-side helpers for the WebDriver tests, put in front of every page script.
export const PAGE_HELPERS = String.raw`
const mv = window.__MIROVAN_INTERNALS__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const pageText = () => document.body.innerText;
const visible = (el) => el.getClientRects().length > 0;
const all = (selector, text) => Array.from(document.querySelectorAll(selector))
  .filter((el) => visible(el) && (text === undefined || el.textContent.trim() === text));
const find = (selector, text) => all(selector, text)[0] ?? null;
async function waitFor(what, ms = 30000) {
  const probe = typeof what === "function" ? what : () => pageText().includes(what);
  const end = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + (typeof what === "function" ? what.toString() : JSON.stringify(what)) + "\n--- page text ---\n" + pageText());
    await sleep(25);
  }
}
const focused = () => document.activeElement;
// What the focused element is, in words a test can compare: its accessible name or text.
const focusName = () => {
  const el = document.activeElement;
  if (!el || el === document.body) return "(body)";
  return el.getAttribute("aria-label") || el.getAttribute("placeholder") || el.textContent.trim() || el.tagName;
};
const topDialog = () => { const open = all("dialog[open]"); return open[open.length - 1] ?? null; };
const keyRow = (key) => Array.from(document.querySelectorAll("tr[data-entry-id]"))
  .find((tr) => tr.querySelector(".pd-key")?.textContent === key) ?? null;
const keyNames = () => Array.from(document.querySelectorAll("tr[data-entry-id] .pd-key")).map((td) => td.textContent);
const activeFile = () => find(".pd-active-path")?.textContent ?? null;
// A window drop as the shell reports it: a drag enters (repeated until the page listens), then the drop.
async function drop(path) {
  for (let i = 0; !pageText().includes("Drop project folder or .env file"); i++) {
    if (i > 400) throw new Error("the page never took the drag\n" + pageText());
    mv.__emit("mirovan://drag-enter", { paths: [path], position: { x: 10, y: 10 } });
    await sleep(50);
  }
  mv.__emit("mirovan://drag-drop", { paths: [path], position: { x: 10, y: 10 } });
}
`;

export const PASSPHRASE = "correct horse battery";
