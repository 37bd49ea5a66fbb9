// The file tools dialog: compare two to four env files, or derive a new file (Clone, Example,
// Missing, Export) after a confirmation, which is the dashboard's one write confirmation. Its
// state lives in the dashboard (useFileTools).
import { useId, useRef, useState } from "preact/hooks";
import { CloseIcon } from "../ui/icons";
import { useModal } from "../ui/modal";
import { rovingKeyTarget, TAB_LIST_KEYS } from "../ui/roving";
import { clearCompareMatrix, compareSelectedEnvFiles } from "../state/projectActions";
import { askWrite, clearNotice, getState } from "../state/store";
import type { ComparisonTable, EnvFileDetail } from "../types";
import { ComparisonView } from "./ComparisonView";
import { notReadReason } from "./fileState";
import {
  COMPARE_TOO_FEW, FILE_TOOL_TABS, PATH_PLACEHOLDER, TOOL_TEXTS, reviewTool, toggleCompare, toolDefaults,
  type ToolFields, type ToolId, type ValueMode,
} from "./fileTools";
import { t } from "../i18n/i18n";

export interface FileTools {
  tool: ToolId | null;
  fields: ToolFields;
  open(tool: ToolId): void;
  close(): void;
  update(patch: Partial<ToolFields>): void;
  /** Reviews the fields, with `typed` over them (the box's text as it stands when Enter comes). */
  review(typed?: Partial<ToolFields>): void;
  compare(): void;
  /** Apply was refused: the notice now holds the core's reason, until the next step in the dialog. */
  noteRefusal(): void;
}

/** Dialog state kept by the dashboard: the open tool and its fields. */
export function useFileTools(sorted: EnvFileDetail[], activeId: string | null): FileTools {
  const [tool, setTool] = useState<ToolId | null>(null);
  const [fields, setFields] = useState<ToolFields>(() => toolDefaults("compare", [], null));
  // The core's refusal of the last Apply, while the notice shows it. The next step in the dialog
  // takes it away: it names a path or a file that a new confirmation may no longer be about.
  const refusal = useRef<string | null>(null);
  const clearRefusal = () => {
    const { notice, noticeKind } = getState();
    if (refusal.current !== null && noticeKind === "error" && notice === refusal.current) clearNotice();
    refusal.current = null;
  };

  const open = (next: ToolId) => {
    clearRefusal();
    setTool(next);
    setFields(toolDefaults(next, sorted, activeId));
    if (next === "compare") clearCompareMatrix();
  };
  const close = () => {
    clearRefusal();
    setTool(null);
    setFields((current) => ({ ...current, toolError: "" }));
  };
  const update = (patch: Partial<ToolFields>) => setFields((current) => ({ ...current, ...patch }));

  const review = (typed: Partial<ToolFields> = {}) => {
    if (!tool || tool === "compare") return;
    clearRefusal();
    const outcome = reviewTool(tool, { ...fields, ...typed }, sorted.map((file) => file.relative_path));
    if (outcome.kind === "error") {
      update({ toolError: outcome.error });
      return;
    }
    update({ toolError: "" });
    if (outcome.kind === "pending") askWrite({ kind: "tool", ...outcome.pending });
  };

  const compare = () => {
    clearRefusal();
    if (fields.compareSelection.length < 2) {
      update({ toolError: COMPARE_TOO_FEW });
      return;
    }
    update({ toolError: "" });
    void compareSelectedEnvFiles(fields.compareSelection);
  };

  const noteRefusal = () => {
    const { notice, noticeKind } = getState();
    refusal.current = noticeKind === "error" ? notice : null;
  };

  return { tool, fields, open, close, update, review, compare, noteRefusal };
}

/**
 * A choice of env file. A file the last scan could not read is offered as such, and while it is
 * chosen the line under the choice says why: a tool refuses to work from it or into it.
 */
function FileSelect(props: {
  label: string;
  files: EnvFileDetail[];
  value: string | null;
  onChange(id: string): void;
  /** The id of the tool error when it is about this choice. */
  errorId?: string;
}) {
  const noteId = useId();
  const chosen = props.files.find((file) => file.id === props.value);
  const reason = chosen ? notReadReason(chosen) : null;
  const described = [props.errorId, reason !== null ? noteId : undefined].filter(Boolean).join(" ") || undefined;
  return (
    <div class="field">
      <label class="field">
        <span class="field-label">{props.label}</span>
        <select
          class="input mono"
          value={props.value ?? ""}
          aria-invalid={props.errorId ? "true" : undefined}
          aria-describedby={described}
          onChange={(event) => props.onChange(event.currentTarget.value)}
        >
          {props.files.map((file) => (
            <option key={file.id} value={file.id}>
              {notReadReason(file) === null ? file.relative_path : t("project.tools.notReadOption", { path: file.relative_path })}
            </option>
          ))}
        </select>
      </label>
      {reason !== null ? (
        <p id={noteId} class="small pd-not-read pd-tool-note">
          {t("project.header.notRead", { reason })}
        </p>
      ) : null}
    </div>
  );
}

function ValueModeChoice({ value, onChange }: { value: ValueMode; onChange(mode: ValueMode): void }) {
  const choice = (mode: ValueMode, label: string) => (
    <button
      type="button"
      class={`btn btn-sm ${value === mode ? "btn-primary" : "btn-outline"}`}
      aria-pressed={value === mode ? "true" : "false"}
      onClick={() => onChange(mode)}
    >
      {label}
    </button>
  );
  return (
    <div class="field" role="group" aria-label={t("project.tools.generated")}>
      <span class="field-label">{t("project.tools.generated")}</span>
      <div class="pd-segmented">
        {choice("empty", t("project.tools.empty"))}
        {choice("placeholder", t("project.tools.placeholder"))}
      </div>
    </div>
  );
}

export function FileToolsDialog(props: {
  tools: FileTools;
  files: EnvFileDetail[];
  compareMatrix: ComparisonTable | null;
}) {
  const { tools, files } = props;
  const { tool, fields } = tools;
  const dialogRef = useRef<HTMLDialogElement>(null);
  // Set while a close event of our own close() is due: it comes a task later, maybe after the
  // dialog was opened again, and must not close that.
  const closedByUs = useRef(false);

  const id = useId();
  const tabsRef = useRef<HTMLDivElement>(null);
  const checksRef = useRef<HTMLDivElement>(null);
  if (!tool && dialogRef.current?.open) closedByUs.current = true;
  useModal(dialogRef, tool !== null, {
    // The chosen tab, or the first file of the comparison.
    initialFocus: () =>
      tabsRef.current?.querySelector<HTMLElement>("[aria-selected=true]") ?? checksRef.current?.querySelector("input"),
  });

  const texts = tool ? TOOL_TEXTS[tool] : null;
  const fromExample = tool === "createExample" || tool === "missing";
  const errorId = fields.toolError ? `${id}-error` : undefined;
  const tabs = FILE_TOOL_TABS;
  const onTabKey = (event: KeyboardEvent, index: number) => {
    const next = rovingKeyTarget(event.key, index, tabs.length, TAB_LIST_KEYS);
    if (next === null) return;
    event.preventDefault();
    tools.open(tabs[next].id);
    tabsRef.current?.querySelectorAll<HTMLElement>("[role=tab]")[next]?.focus();
  };

  return (
    <>
      <dialog
        ref={dialogRef}
        class="pd-tools"
        aria-labelledby={`${id}-title`}
        aria-describedby={`${id}-description`}
        // Escape closes it, as Cancel does (the browser's own close would leave the state behind).
        onCancel={(event) => {
          event.preventDefault();
          tools.close();
        }}
        // Should the web view close it anyway, the state follows; our own close's late event, or one
        // that comes when the dialog is open again, changes nothing.
        onClose={() => {
          if (closedByUs.current) closedByUs.current = false;
          else if (tools.tool && !dialogRef.current?.open) tools.close();
        }}
      >
        {tool && texts ? (
          <div class="pd-tools-panel">
            <header class="pd-tools-head">
              <div>
                <h2 id={`${id}-title`} class="dialog-title">{texts.title}</h2>
                <p id={`${id}-description`} class="dialog-description pd-tools-description">{texts.description}</p>
              </div>
              <button type="button" class="icon-btn" data-tip={t("project.tools.cancel")} aria-label={t("project.tools.cancel")} onClick={tools.close}>
                <CloseIcon size={16} />
              </button>
            </header>
            <div class="pd-tools-body">
              {tool === "compare" ? (
                <>
                  <div
                    class="pd-compare-choices"
                    ref={checksRef}
                    role="group"
                    aria-label={t("a11y.tools.compareFiles")}
                    aria-describedby={errorId}
                  >
                    {files.map((file) => (
                      <label key={file.id} class="pd-check">
                        <input
                          type="checkbox"
                          checked={fields.compareSelection.includes(file.id)}
                          onChange={(event) => {
                            const checked = event.currentTarget.checked;
                            const next = toggleCompare(fields.compareSelection, file.id, checked);
                            // A fifth box stays unchecked.
                            event.currentTarget.checked = next.includes(file.id);
                            tools.update({ compareSelection: next });
                          }}
                        />
                        <span class="mono ellipsis">{file.relative_path}</span>
                      </label>
                    ))}
                  </div>
                  {props.compareMatrix ? <ComparisonView table={props.compareMatrix} /> : null}
                </>
              ) : (
                <>
                  <div class="pd-tabs" role="tablist" aria-label={t("a11y.tools.tabs")} ref={tabsRef}>
                    {tabs.map((tab, index) => (
                      <button
                        key={tab.id}
                        id={`${id}-tab-${tab.id}`}
                        type="button"
                        role="tab"
                        aria-selected={tab.id === tool ? "true" : "false"}
                        aria-controls={`${id}-panel`}
                        tabIndex={tab.id === tool ? 0 : -1}
                        class={`btn btn-sm ${tab.id === tool ? "btn-primary" : "btn-outline"}`}
                        onClick={() => tools.open(tab.id)}
                        onKeyDown={(event) => onTabKey(event, index)}
                      >
                        {tab.label}
                      </button>
                    ))}
                  </div>
                  <div class="pd-tab-panel" role="tabpanel" id={`${id}-panel`} aria-labelledby={`${id}-tab-${tool}`}>
                  <FileSelect
                    label={fromExample ? t("project.tools.exampleFile") : t("project.tools.sourceFile")}
                    files={files}
                    value={fields.sourceEnvFileId}
                    onChange={(id) => tools.update({ sourceEnvFileId: id })}
                    errorId={tool === "missing" ? errorId : undefined}
                  />
                  {tool === "missing" ? (
                    <FileSelect
                      label={t("project.tools.targetFile")}
                      files={files}
                      value={fields.targetEnvFileId}
                      onChange={(id) => tools.update({ targetEnvFileId: id })}
                      errorId={errorId}
                    />
                  ) : (
                    <label class="field">
                      <span class="field-label">{t("project.tools.newPath")}</span>
                      <input
                        class="input mono"
                        placeholder={PATH_PLACEHOLDER[tool]}
                        value={fields.targetPath}
                        spellcheck={false}
                        aria-invalid={errorId ? "true" : undefined}
                        aria-describedby={errorId}
                        onInput={(event) => tools.update({ targetPath: event.currentTarget.value, toolError: "" })}
                        onKeyDown={(event) => {
                          // Enter reviews the path, as the dialog's main button does.
                          if (event.key === "Enter" && !event.isComposing) {
                            event.preventDefault();
                            tools.review({ targetPath: event.currentTarget.value });
                          }
                        }}
                      />
                    </label>
                  )}
                  {tool !== "createExisting" ? (
                    <ValueModeChoice value={fields.valueMode} onChange={(valueMode) => tools.update({ valueMode })} />
                  ) : null}
                  </div>
                </>
              )}
              {fields.toolError ? (
                <p id={errorId} class="field-error pd-tool-error" role="alert">
                  {fields.toolError}
                </p>
              ) : null}
            </div>
            <footer class="pd-tools-foot">
              <button type="button" class="btn btn-outline" onClick={tools.close}>
                {t("project.tools.cancel")}
              </button>
              {tool === "compare" ? (
                <button type="button" class="btn btn-primary" onClick={tools.compare}>
                  {t("project.tools.compareFiles")}
                </button>
              ) : (
                <button type="button" class="btn btn-primary" onClick={() => tools.review()}>
                  {t("project.tools.review")}
                </button>
              )}
            </footer>
          </div>
        ) : null}
      </dialog>
    </>
  );
}
