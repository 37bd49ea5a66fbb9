// Path texts shown in the dashboard and typed into the file tools.

const EXTENDED_PREFIX = "\\\\?\\";

/** A path as the user sees it: no Windows extended-length prefix, "/" as the only separator. */
export function displayPath(path: string): string {
  const rest = path.startsWith(EXTENDED_PREFIX) ? path.slice(EXTENDED_PREFIX.length) : path;
  return rest.replace(/\\/g, "/");
}

/** A typed target path as it is checked and sent: trimmed, backslashes turned into "/". */
export function normalizeTargetPath(text: string): string {
  return text.trim().replace(/\\/g, "/");
}

export const TARGET_PATH_ERRORS = {
  empty: "Enter a target env file path.",
  notRelative: "Use a relative path inside this project.",
  badName: "The file must be named .env, .env.example, or .env.<mode>.",
  exists: "That env file already exists.",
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
  if (existingPaths.includes(path)) return TARGET_PATH_ERRORS.exists;
  return null;
}
