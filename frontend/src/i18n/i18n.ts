// One English text table with nested keys; {{name}} placeholders are filled as plain text
// (the page renders text nodes, so nothing in a value can become markup).
import { en } from "./en";

export const LANGUAGE_STORAGE_KEY = "i18nextLng";
export const LANGUAGE = "en";

type Table = { [key: string]: string | Table };

/** Replaces every {{name}} with its value; unknown names stay as written. */
export function fillText(template: string, values: Record<string, string | number> = {}): string {
  return template.replace(/\{\{\s*([A-Za-z0-9_]+)\s*\}\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

/** Looks a dotted key up in the table; a missing key gives the key itself. */
export function lookup(table: Table, key: string): string | null {
  let node: string | Table | undefined = table;
  for (const part of key.split(".")) {
    if (typeof node !== "object" || node === null) return null;
    node = node[part];
  }
  return typeof node === "string" ? node : null;
}

export function t(key: string, values?: Record<string, string | number>): string {
  const template = lookup(en as Table, key);
  return fillText(template ?? key, values);
}

/** Stores the detected language where the translation layer keeps it; only "en" exists. */
export function detectLanguage(storage: Pick<Storage, "setItem"> | undefined = globalThis.localStorage): string {
  try {
    storage?.setItem(LANGUAGE_STORAGE_KEY, LANGUAGE);
  } catch {
    // Storage may be unavailable; the language is still English.
  }
  return LANGUAGE;
}
