// Path texts shown in the dashboard and typed into the file tools.
import { t } from "../i18n/i18n";

const EXTENDED_PREFIX = "\\\\?\\";

/** A path as the user sees it: no Windows extended-length prefix, "/" as the only separator. */
export function displayPath(path: string): string {
  const rest = path.startsWith(EXTENDED_PREFIX) ? path.slice(EXTENDED_PREFIX.length) : path;
  return rest.replace(/\\/g, "/");
}

// Unicode White_Space, the set the core trims with. It differs from String.prototype.trim, which
// keeps U+0085 (next line) and strips U+FEFF (a byte-order mark, no white space).
const WHITE_SPACE = "\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
const EDGE_WHITE_SPACE = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, "g");

/** Trims Unicode White_Space at both ends, as the core does. */
export function trimWhiteSpace(text: string): string {
  return text.replace(EDGE_WHITE_SPACE, "");
}

/** A typed target path as it is checked and sent: trimmed, backslashes turned into "/". */
export function normalizeTargetPath(text: string): string {
  return trimWhiteSpace(text).replace(/\\/g, "/");
}

/**
 * Where a valid relative target path makes its file, as the project then lists it: the folders on
 * the way without the empty segments of repeated slashes ("a//b"), which the core skips when it
 * makes the file.
 */
export function createdPath(path: string): string {
  if (path.startsWith("/")) return path;
  const segments = path.split("/").filter((segment) => segment !== "");
  return segments.length > 0 ? segments.join("/") : path;
}

export const TARGET_PATH_ERRORS = {
  empty: t("project.tools.pathEmpty"),
  notRelative: t("project.tools.pathNotRelative"),
  badName: t("project.tools.pathBadName"),
  exists: t("project.tools.pathExists"),
} as const;

/** Whether a file name is one the core accepts for an env file. */
export function isEnvFileName(name: string): boolean {
  return name === ".env" || name === ".env.example" || name.startsWith(".env.");
}

/**
 * The first rule a normalised target path breaks, as the text shown in the dialog, or null when the
 * path may be sent. `existingPaths` are the relative paths of the open project's env files.
 */
export function targetPathError(path: string, existingPaths: readonly string[]): string | null {
  if (path === "") return TARGET_PATH_ERRORS.empty;
  const segments = path.split("/");
  if (path.startsWith("/") || /^[A-Za-z]:\//.test(path) || segments.includes("..")) {
    return TARGET_PATH_ERRORS.notRelative;
  }
  if (!isEnvFileName(segments[segments.length - 1])) return TARGET_PATH_ERRORS.badName;
  if (existingPaths.includes(createdPath(path))) return TARGET_PATH_ERRORS.exists;
  return null;
}
