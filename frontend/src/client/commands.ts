// The command client: one operation per core command, each with its one argument shape.
// Failures become Error(text), are reported (except the expected ones) and passed on.
import { invoke } from "./bridge";
import { reportError, toError } from "../monitoring/monitoring";
import type {
  BundleImportSummary, ComparisonTable, GeneratedEntry, ImportResult, ImportTarget, KeySearchResult,
  PreparedImportTarget, ProjectDetail, ProjectSummary, ReorderItem, RescanResult, WorkspaceStatus,
} from "../types";

/** Prefix of the `operation` tag on reports of failed commands. */
export const OPERATION_PREFIX = "ipc.";

function errorText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  return toError(value).message;
}

// Every call asks for the page's form of the reply: a project detail then carries only the
// findings the issues panel lists (ProjectDetail, types.ts); other replies are unchanged.
const PAGE_FORM = { form: "page" } as const;

async function call<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(cmd, args, PAGE_FORM);
  } catch (failure) {
    const error = new Error(errorText(failure));
    reportError(error, OPERATION_PREFIX + cmd);
    throw error;
  }
}

export type ValueMode = string;

export const commands = {
  workspaceStatus: () => call<WorkspaceStatus>("workspace_status"),
  unlockWorkspace: (passphrase: string) => call<WorkspaceStatus>("unlock_workspace", { passphrase }),
  lockWorkspace: () => call<WorkspaceStatus>("lock_workspace"),
  unlockWithTrustedDevice: () => call<WorkspaceStatus>("unlock_with_trusted_device"),
  forgetTrustedDevice: () => call<WorkspaceStatus>("forget_trusted_device"),
  listProjects: () => call<ProjectSummary[]>("list_projects"),
  getProjectDetail: (projectId: string) => call<ProjectDetail>("get_project_detail", { projectId }),
  importProject: (rootPath: string) => call<ProjectDetail>("import_project", { rootPath }),
  prepareImportTarget: (target: ImportTarget) =>
    call<PreparedImportTarget>("prepare_import_target", { request: { path: target.path, kind: target.kind } }),
  importTarget: (target: ImportTarget) =>
    call<ImportResult>("import_target", { request: { path: target.path, kind: target.kind } }),
  createWorkspaceAndImport: (target: ImportTarget, passphrase: string, trustDevice: boolean) =>
    call<ImportResult>("create_workspace_and_import", {
      request: { target: { path: target.path, kind: target.kind }, passphrase, trust_device: trustDevice },
    }),
  rescanProject: (projectId: string) => call<RescanResult>("rescan_project", { projectId }),
  /** Stores a rescan only when the files or their git findings differ from what is stored. */
  rescanProjectIfChanged: (projectId: string) => call<RescanResult>("rescan_project", { projectId, ifChanged: true }),
  deleteProject: (projectId: string) => call<null>("delete_project", { projectId }),
  searchEnvKeys: (query: string) => call<KeySearchResult[]>("search_env_keys", { query }),
  compareEnvFiles: (envFileIds: string[]) => call<ComparisonTable>("compare_env_files", { envFileIds }),
  compareSnapshots: (snapshotIds: string[]) => call<ComparisonTable>("compare_snapshots", { snapshotIds }),
  revealEnvValue: (entryId: string) => call<string>("reveal_env_value", { entryId }),
  updateEnvValue: (entryId: string, value: string) =>
    call<ProjectDetail>("update_env_value", { request: { entry_id: entryId, value } }),
  addEnvEntry: (envFileId: string, keyName: string, value: string) =>
    call<ProjectDetail>("add_env_entry", { request: { env_file_id: envFileId, key_name: keyName, value } }),
  deleteEnvEntry: (entryId: string) => call<ProjectDetail>("delete_env_entry", { request: { entry_id: entryId } }),
  reorderEnvEntries: (envFileId: string, items: ReorderItem[]) =>
    call<ProjectDetail>("reorder_env_entries", { request: { env_file_id: envFileId, items } }),
  createEnvFileFromExisting: (sourceEnvFileId: string, targetRelativePath: string) =>
    call<ProjectDetail>("create_env_file_from_existing", {
      request: { source_env_file_id: sourceEnvFileId, target_relative_path: targetRelativePath },
    }),
  createEnvFileFromExample: (exampleEnvFileId: string, targetRelativePath: string, valueMode: ValueMode) =>
    call<ProjectDetail>("create_env_file_from_example", {
      request: { example_env_file_id: exampleEnvFileId, target_relative_path: targetRelativePath, value_mode: valueMode },
    }),
  addMissingKeysFromExample: (exampleEnvFileId: string, targetEnvFileId: string, valueMode: ValueMode) =>
    call<ProjectDetail>("add_missing_keys_from_example", {
      request: { example_env_file_id: exampleEnvFileId, target_env_file_id: targetEnvFileId, value_mode: valueMode },
    }),
  exportRedactedEnvFile: (sourceEnvFileId: string, targetRelativePath: string, valueMode: ValueMode) =>
    call<ProjectDetail>("export_redacted_env_file", {
      request: { source_env_file_id: sourceEnvFileId, target_relative_path: targetRelativePath, value_mode: valueMode },
    }),
  writeEnvFile: (envFileId: string, entryIds: string[]) =>
    call<ProjectDetail>("write_env_file", { request: { env_file_id: envFileId, entry_ids: entryIds } }),
  generateFromExample: (exampleEnvFileId: string, targetEnvFileId: string, defaultValue: string | null) =>
    call<GeneratedEntry[]>("generate_from_example", {
      request: { example_env_file_id: exampleEnvFileId, target_env_file_id: targetEnvFileId, default_value: defaultValue },
    }),
  exportEncryptedBundle: (projectId: string, exportPath: string, passphrase: string) =>
    call<string>("export_encrypted_bundle", { request: { project_id: projectId, export_path: exportPath, passphrase } }),
  importEncryptedBundle: (bundlePath: string, passphrase: string, mode: string) =>
    call<BundleImportSummary>("import_encrypted_bundle", { request: { bundle_path: bundlePath, passphrase, mode } }),
};

export type Commands = typeof commands;
