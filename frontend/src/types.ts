// Records the page reads from the core's replies. Member names follow the core's JSON.

export interface WorkspaceStatus {
  initialized: boolean;
  unlocked: boolean;
  trusted_device: boolean;
}

export interface ProjectSummary {
  id: string;
  name: string;
  root_path: string;
  env_file_count: number;
  key_count: number;
  health_issue_count: number;
  last_scanned_at: string | null;
}

export interface MaskedEnvEntry {
  id: string;
  env_file_id: string;
  key_name: string;
  masked_value: string;
  value_preview: string | null;
  is_secret: boolean;
  is_empty: boolean;
  is_placeholder: boolean;
  line_number: number;
  updated_at: string;
}

export interface ParseIssueRecord {
  id: string;
  env_file_id: string;
  issue_type: string;
  line_number: number | null;
  message: string;
}

export interface EnvFileDetail {
  id: string;
  relative_path: string;
  environment_name: string;
  file_hash: string;
  exists_on_disk: boolean;
  last_modified_at: string | null;
  entries: MaskedEnvEntry[];
  parse_issues: ParseIssueRecord[];
}

export interface HealthFinding {
  id: string;
  project_id: string;
  env_file_id: string | null;
  key_name: string | null;
  severity: string;
  finding_type: string;
  message: string;
}

export interface GitFinding {
  id: string;
  project_id: string;
  env_file_id: string | null;
  severity: string;
  finding_type: string;
  message: string;
}

export interface SnapshotSummary {
  id: string;
  project_id: string;
  env_file_id: string | null;
  reason: string;
  created_at: string;
}

/**
 * A project detail as the page receives it. In the page's form of the reply (client/bridge.ts)
 * `health` holds the first findings of each severity, as many as the issues panel lists, and
 * `health_count` the number of all of them; a reply in full has every finding and no count.
 */
export interface ProjectDetail {
  project: ProjectSummary;
  env_files: EnvFileDetail[];
  health: HealthFinding[];
  health_count?: number;
  git: GitFinding[];
  snapshots: SnapshotSummary[];
}

export interface ComparisonColumn {
  id: string;
  relative_path: string;
}

export interface ComparisonCell {
  env_file_id: string;
  masked_value: string;
  value: string | null;
  status: string;
}

export interface ComparisonRow {
  key_name: string;
  cells: ComparisonCell[];
  status: string;
}

export interface ComparisonTable {
  env_files: ComparisonColumn[];
  rows: ComparisonRow[];
}

export type ImportKind = "folder" | "env_file" | "auto";

export interface ImportTarget {
  path: string;
  kind: ImportKind;
}

export interface PreparedImportTarget {
  target: ImportTarget;
  root_path: string;
  focus_relative_path: string | null;
}

export interface ImportResult {
  detail: ProjectDetail;
  focused_env_file_id: string | null;
  was_existing: boolean;
}

export interface RescanResult {
  added: string[];
  modified: string[];
  removed: string[];
  unchanged: string[];
  /** Only when the rescan was asked to store only a change: whether it stored one. */
  stored?: boolean;
}

export interface KeySearchResult {
  project_id: string;
  project_name: string;
  env_file_id: string;
  relative_path: string;
  key_name: string;
  line_number: number;
  status: string;
}

export interface GeneratedEntry {
  key_name: string;
  env_file_id: string;
  line_number: number;
}

export interface BundleProjectSummary {
  name: string;
  root_path: string;
  env_file_count: number;
  snapshot_count: number;
}

export interface BundleImportSummary {
  format: string;
  bundle_version: number;
  projects: BundleProjectSummary[];
}

export interface ReorderItem {
  entry_id: string;
  new_line_number: number;
}

/** Where an import target came from, as usage events name it. */
export type ImportSource = "drag_drop" | "folder" | "env_file";
