// Rules of the file tools dialog: defaults per tool, the compare selection and the review checks.

import { t } from "../i18n/i18n";
import { createdPath, normalizeTargetPath, targetPathError } from "./paths";

export type ToolId = "compare" | "createExisting" | "createExample" | "missing" | "export";
export type FileToolId = Exclude<ToolId, "compare">;
export type ValueMode = "empty" | "placeholder";

export interface EnvFileRef {
  id: string;
  relative_path: string;
}

export interface ToolFields {
  sourceEnvFileId: string | null;
  targetEnvFileId: string | null;
  targetPath: string;
  valueMode: ValueMode;
  toolError: string;
  compareSelection: string[];
}

export interface PendingToolAction {
  mode: FileToolId;
  sourceEnvFileId: string;
  targetRelativePath?: string;
  targetEnvFileId?: string;
  valueMode: ValueMode;
}

const toolText = (tool: ToolId) => ({
  title: t(`project.tools.${tool}.title`),
  description: t(`project.tools.${tool}.description`),
});

export const TOOL_TEXTS: Record<ToolId, { title: string; description: string }> = {
  compare: toolText("compare"),
  createExisting: toolText("createExisting"),
  createExample: toolText("createExample"),
  missing: toolText("missing"),
  export: toolText("export"),
};

export const FILE_TOOL_TABS: { id: FileToolId; label: string }[] = (
  ["createExisting", "createExample", "missing", "export"] as const
).map((id) => ({ id, label: t(`project.tools.${id}.tab`) }));

export const DEFAULT_TARGET_PATH: Record<ToolId, string> = {
  compare: "",
  createExisting: ".env.copy",
  createExample: ".env.local",
  missing: "",
  export: ".env.example",
};

export const PATH_PLACEHOLDER: Record<ToolId, string> = {
  compare: "",
  createExisting: ".env.copy",
  createExample: ".env.local",
  missing: "",
  export: ".env.local",
};

export const MAX_COMPARE = 4;
export const COMPARE_TOO_FEW = t("project.tools.compareTooFew");
export const MISSING_NEEDS_BOTH = t("project.tools.missingNeedsBoth");

/**
 * Fresh fields for a tool. `sorted` is the project's env files in mode order; `activeId` the active
 * env file's id, if any.
 */
export function toolDefaults(tool: ToolId, sorted: readonly EnvFileRef[], activeId: string | null): ToolFields {
  const first = sorted[0]?.id ?? null;
  const active = activeId ?? first;
  const example = sorted.find((file) => file.relative_path.endsWith(".env.example"))?.id ?? first;
  const fromExample = tool === "createExample" || tool === "missing";
  return {
    sourceEnvFileId: fromExample ? example : active,
    targetEnvFileId: active,
    targetPath: DEFAULT_TARGET_PATH[tool],
    valueMode: "empty",
    toolError: "",
    compareSelection: sorted.slice(0, 3).map((file) => file.id),
  };
}

/** Checking a box appends its file unless four are chosen; unchecking removes it. */
export function toggleCompare(selection: readonly string[], id: string, checked: boolean): string[] {
  if (!checked) return selection.filter((item) => item !== id);
  if (selection.includes(id) || selection.length >= MAX_COMPARE) return selection.slice();
  return [...selection, id];
}

export type ReviewOutcome =
  | { kind: "error"; error: string }
  | { kind: "none" }
  | { kind: "pending"; pending: PendingToolAction };

/** "Review" of a file tool: either the tool error, nothing (no source), or the pending action. */
export function reviewTool(tool: FileToolId, fields: ToolFields, existingPaths: readonly string[]): ReviewOutcome {
  if (tool === "missing") {
    if (!fields.sourceEnvFileId || !fields.targetEnvFileId) return { kind: "error", error: MISSING_NEEDS_BOTH };
    return {
      kind: "pending",
      pending: {
        mode: tool,
        sourceEnvFileId: fields.sourceEnvFileId,
        targetEnvFileId: fields.targetEnvFileId,
        valueMode: fields.valueMode,
      },
    };
  }
  const path = normalizeTargetPath(fields.targetPath);
  const error = targetPathError(path, existingPaths);
  if (error) return { kind: "error", error };
  if (!fields.sourceEnvFileId) return { kind: "none" };
  return {
    kind: "pending",
    pending: { mode: tool, sourceEnvFileId: fields.sourceEnvFileId, targetRelativePath: path, valueMode: fields.valueMode },
  };
}

/** What a confirmed file tool writes, naming its files, before the common warning. */
export function toolConfirmText(pending: PendingToolAction, pathOf: (id: string | undefined) => string): string {
  const source = pathOf(pending.sourceEnvFileId);
  const what = t(`project.confirm.tool.${pending.mode}`, {
    path: createdPath(pending.targetRelativePath ?? ""),
    source,
    target: pathOf(pending.targetEnvFileId),
  });
  return `${what} ${t("project.confirm.tool.description")}`;
}

/** Names shown in full in a notice; the rest are counted. */
const NAMED_KEYS = 3;

/**
 * The notice of "Add Missing Keys": how many keys the target gained and which, told from the
 * target's keys before and after, so it says what the core did rather than what was asked.
 */
export function missingKeysText(
  before: readonly string[], after: readonly string[], targetPath: string, examplePath: string,
): string {
  const had = new Set(before);
  const added = after.filter((key) => !had.has(key));
  if (added.length === 0) return t("project.notice.missingNone", { path: targetPath, example: examplePath });
  const named = added.slice(0, NAMED_KEYS).join(", ");
  const keys = added.length > NAMED_KEYS ? t("project.notice.andMore", { keys: named, more: added.length - NAMED_KEYS }) : named;
  return t(added.length === 1 ? "project.notice.missingOne" : "project.notice.missingAdded", {
    count: added.length, path: targetPath, keys,
  });
}
