// Removes secrets, DSNs and local paths from anything that leaves the page in an error report.

const PATTERNS: Array<[RegExp, string]> = [
  [/\b([A-Z][A-Z0-9_]*(?:KEY|SECRET|TOKEN|PASSWORD|PASS|DSN))\s*=\s*([^\s,;]+)/gi, "$1=[REDACTED]"],
  [/https:\/\/[^@\s]+@[^\s]+/gi, "[REDACTED_DSN]"],
  [/\b[A-Z]:\\(?:[^\\\s]+\\)*[^\s,;]*/gi, "[REDACTED_PATH]"],
  [/file:\/\/\/[^\s)]+/gi, "[REDACTED_PATH]"],
];

export function scrubText(text: string): string {
  let out = text;
  for (const [pattern, replacement] of PATTERNS) {
    pattern.lastIndex = 0;
    out = out.replace(pattern, replacement);
  }
  return out;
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
