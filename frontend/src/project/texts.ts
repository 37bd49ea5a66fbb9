// English texts of the project dashboard, its key table, file tools and issues panel.
import { fillText, lookup } from "../i18n/i18n";

export const projectTexts = {
  summary: { envFiles: "Env Files", keys: "Keys", root: "Root: " },
  tree: { header: "Env Files", keys: "{{count}} keys" },
  header: {
    noFile: "No env file selected",
    keys: "{{count}} Keys",
    hash: " • Hash: {{hash}}",
    filter: "Filter keys...",
    rescan: "Rescan Disk",
    compare: "Compare",
    fileActions: "File Actions",
    addKey: "Add Key",
  },
  sync: { pending: "Pending Approval", synced: "Synced" },
  production: "PRODUCTION ENVIRONMENT: Exercise extreme caution. Editing secrets here affects production values.",
  parseLine: "Line {{line}}: {{message}}",
  issues: { header: "Issues", none: "No issues found." },
  table: {
    key: "Key",
    value: "Value",
    status: "Status",
    line: "Line",
    actions: "Actions",
    drag: "Drag to reorder",
    valuePlaceholder: "value",
    keyPlaceholder: "KEY_NAME",
    autoHides: "Auto-hides in {{seconds}}s",
    reveal: "Reveal temporarily",
    edit: "Edit",
    save: "Save",
    cancel: "Cancel",
    delete: "Delete key",
    newBadge: "new",
    picked: "Picked up {{key}}. Use the arrow keys to move it, Space or Enter to drop, Escape to cancel.",
    moved: "{{key}} is over position {{position}} of {{count}}.",
    dropped: "{{key}} dropped.",
    cancelled: "Reordering cancelled.",
  },
  confirm: {
    cancel: "Cancel",
    add: {
      title: "Add Environment Key",
      description: "Add key \"{{key}}\" to {{path}}? This action will update the file on disk immediately.",
      confirm: "Add Key & Sync",
    },
    edit: {
      title: "Save Key Changes",
      description: "Update value for key \"{{key}}\" in {{path}}? This action will update the file on disk immediately.",
      confirm: "Save & Sync",
    },
    reorder: {
      title: "Reorder Environment Keys",
      description: "Apply key reordering to {{path}}? This action will update the line order in the file on disk.",
      confirm: "Apply Order & Sync",
    },
    delete: {
      title: "Delete Environment Key",
      description:
        "Are you sure you want to delete key \"{{key}}\" from {{path}}? This action will update the file on disk immediately.",
      confirm: "Delete Key",
    },
    tool: { description: "This action will update project files on disk immediately.", confirm: "Apply" },
  },
  tools: {
    cancel: "Cancel",
    compareFiles: "Compare Files",
    review: "Review",
    exampleFile: "Example env file",
    sourceFile: "Source env file",
    targetFile: "Target env file",
    newPath: "New env file path",
    generated: "Generated values",
    empty: "Empty",
    placeholder: "CHANGE_ME",
  },
};

type Table = { [key: string]: string | Table };

/** A project text by dotted key, with {{name}} placeholders filled as plain text. */
export function pt(key: string, values?: Record<string, string | number>): string {
  return fillText(lookup(projectTexts as unknown as Table, key) ?? key, values);
}
