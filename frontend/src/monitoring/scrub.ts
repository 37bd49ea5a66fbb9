// Removes secrets, URL credentials and local paths from anything that leaves the page in an error
// report.
// The core's scrubber (src/monitoring/redact.cpp) holds the same patterns; the cases in
// tests/fixtures/scrub_cases.json hold both to the same results.
//
// Every pattern is linear in the text: no quantifier can be retried from many start positions
// over the same stretch of text.

// Unicode White_Space, spelled out: the engine's own \s takes U+FEFF and leaves out U+0085.
const WS = "\\t-\\r \\u0085\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000";
// Unicode word characters: letters and other alphabetics, marks, decimal digits, connectors and
// the two join controls, as on the core's side.
const WORD = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200C\\u200D";

// A bare secret name (PASSWORD=..., token=...) is masked too, not only prefixed ones. Group 1 is
// what stands before the name (no word character), group 2 the name.
const SECRET = new RegExp(
  `(^|[^${WORD}])((?:[A-Z][A-Z0-9_]*)?(?:KEY|SECRET|TOKEN|PASSWORD|PASS|DSN))[${WS}]*=[${WS}]*[^${WS},;]+`,
  "giu",
);
// Group 2: a URL of any scheme (postgres://, redis://, mongodb+srv://, http://) with user
// information, up to the last word character before white space. Group 1 is what stands before
// the scheme (no scheme character), so a run of letters is read once, not from each of its
// letters. The other two branches only step over a URL that is not one (no "@", or nothing after
// it that ends a word), so that no later start inside it searches the same text again.
const DSN = new RegExp(
  `(^|[^A-Za-z0-9+.\\-])[A-Za-z][A-Za-z0-9+.\\-]*://` +
    `(?:([^@${WS}]+@[^${WS}]*[${WORD}])|[^@${WS}]+@[^${WS}]*|[^@${WS}]*(?!@))`,
  "gu",
);
// Drive-letter paths, file URLs and home folders (/home/<name>, /Users/<name>, /root, ~/), each
// up to white space, "," or ";" (a file URL up to white space or ")"). Group 1 is what stands
// before a drive letter.
const PATH = new RegExp(
  `file:///[^${WS})]+` +
    `|(^|[^${WORD}])[A-Z]:\\\\[^${WS},;]+` +
    `|/(?:home|Users)/[^${WS},;]+` +
    `|/root(?![^/${WS},;:])[^${WS},;]*` +
    `|~/[^${WS},;]*`,
  "giu",
);

// Past this many characters only the head of a text, cut after a white space so that no secret,
// URL or path is split, is scrubbed; the rest is masked. It bounds the work of a report and keeps
// it within what the service accepts.
export const SCRUBBED_TEXT_LIMIT = 16 * 1024;
const MASKED = "[REDACTED]";

// The root folders of the projects the page has held, longest first, as one pattern: each up to
// white space, "," or ";", when "/", white space, ",", ";", ":" or the end follows it. A root can
// lie anywhere (/srv/alice/shop), where no home form above finds it.
let roots = new Set<string>();
let ROOTS: RegExp | null = null;

function escapeRegExp(text: string): string {
  return text.replace(/[\\^$.*+?()[\]{}|/]/g, "\\$&");
}

/** Remembers project root folders for the rest of the page load; "/" and relative paths are ignored. */
export function rememberRootPaths(paths: Iterable<string>): void {
  let added = false;
  for (const path of paths) {
    const root = path.replace(/\/+$/, "");
    if (!root.startsWith("/") || roots.has(root)) continue;
    roots.add(root);
    added = true;
  }
  if (!added) return;
  const alternatives = Array.from(roots).sort((a, b) => b.length - a.length).map(escapeRegExp);
  ROOTS = new RegExp(`(?:${alternatives.join("|")})(?![^/${WS},;:])[^${WS},;]*`, "giu");
}

/** Forgets every remembered root folder. */
export function forgetRootPaths(): void {
  roots = new Set();
  ROOTS = null;
}

function scrubBounded(text: string): string {
  const scrubbed = text
    .replace(SECRET, (_match, before: string, name: string) => `${before}${name}=[REDACTED]`)
    .replace(DSN, (match, before: string, credentials: string | undefined) =>
      credentials === undefined ? match : `${before}[REDACTED_DSN]`);
  // Before the home forms, which would stop at a blank inside a root (/Users/bob/My Projects/app).
  return (ROOTS === null ? scrubbed : scrubbed.replace(ROOTS, "[REDACTED_PATH]"))
    .replace(PATH, (_match, before: string | undefined) => `${before ?? ""}[REDACTED_PATH]`);
}

/** The part of an over-long text that is scrubbed: up to and with its last ASCII white space within the limit. */
function headWithinLimit(text: string): string {
  for (let i = SCRUBBED_TEXT_LIMIT - 1; i >= 0; i -= 1) {
    const c = text.charCodeAt(i);
    if (c === 0x20 || (c >= 0x09 && c <= 0x0d)) return text.slice(0, i + 1);
  }
  return "";
}

export function scrubText(text: string): string {
  if (text.length <= SCRUBBED_TEXT_LIMIT) return scrubBounded(text);
  const head = headWithinLimit(text);
  return head === "" ? MASKED : scrubBounded(head) + MASKED;
}

/** Texts are scrubbed, lists and records member by member; other values stay as they are. */
export function scrubValue<T>(value: T): T {
  if (typeof value === "string") return scrubText(value) as T;
  if (Array.isArray(value)) return value.map((item) => scrubValue(item)) as T;
  if (value !== null && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(value as Record<string, unknown>)) {
      out[key] = scrubValue(member);
    }
    return out as T;
  }
  return value;
}
