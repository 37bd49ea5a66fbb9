// Usage events through the shell's analytics plugin, sent only when the core says analytics is on.
import { invoke } from "../client/bridge";
import type { ImportSource } from "../types";

export type UsageEvent =
  | { name: "onboarding_started" }
  | { name: "workspace_initialized"; import_source: ImportSource }
  | { name: "project_imported"; import_source: ImportSource; was_existing: "yes" | "no" }
  | { name: "env_entry_changed"; action: "update" | "add" | "delete" }
  | { name: "env_files_compared"; file_count: number }
  | { name: "env_file_generated"; method: "copy_existing" | "from_example" | "add_missing" | "redacted_export" };

let enabled: Promise<boolean> | null = null;

/** The property set of an event: only the members its name allows, plus the schema version. */
export function usageProps(event: UsageEvent): Record<string, string | number> {
  const props: Record<string, string | number> = { schema_version: "v1" };
  switch (event.name) {
    case "workspace_initialized":
      props.import_source = event.import_source;
      break;
    case "project_imported":
      props.import_source = event.import_source;
      props.was_existing = event.was_existing;
      break;
    case "env_entry_changed":
      props.action = event.action;
      break;
    case "env_files_compared":
      props.file_count = Math.max(2, Math.round(event.file_count));
      break;
    case "env_file_generated":
      props.method = event.method;
      break;
    default:
      break;
  }
  return props;
}

/** Sends one usage event; never throws, never shows anything. */
export function trackEvent(event: UsageEvent): Promise<void> {
  if (!enabled) {
    enabled = invoke<boolean>("analytics_enabled").then((value) => value === true, () => false);
  }
  const props = usageProps(event);
  return enabled.then((on) => {
    if (!on) return;
    return invoke("plugin:aptabase|track_event", { name: event.name, props }).then(() => {}, () => {});
  });
}

/** Forgets the page load's analytics answer (a new page load in tests). */
export function resetAnalyticsForTest(): void {
  enabled = null;
}
