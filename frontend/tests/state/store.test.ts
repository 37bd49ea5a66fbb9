import { afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { activeEnvFile, getState, resetState, selectedProject, setState, sortedEnvFiles } from "../../src/state/store";
import type { EnvFileDetail, ProjectDetail, ProjectSummary } from "../../src/types";

afterEach(() => resetState());

function summary(id: string): ProjectSummary {
  return { id, name: id, root_path: `/p/${id}`, env_file_count: 0, key_count: 0, health_issue_count: 0, last_scanned_at: null };
}
function file(id: string, relative_path: string): EnvFileDetail {
  return { id, relative_path, environment_name: "", file_hash: "", exists_on_disk: true, last_modified_at: null, entries: [], parse_issues: [] };
}
function detail(files: EnvFileDetail[]): ProjectDetail {
  return { project: summary("p"), env_files: files, health: [], git: [], snapshots: [] };
}

test("a new detail keeps the selected env file when it still has it", () => {
  setState({ detail: detail([file("a", ".env"), file("b", ".env.local")]), selectedEnvFileId: "b" });
  setState({ detail: detail([file("b", ".env.local"), file("c", ".env.example")]) });
  assert.equal(getState().selectedEnvFileId, "b");
});

test("otherwise the first file in mode order is selected, or none", () => {
  setState({ detail: detail([file("a", ".env"), file("b", ".env.local")]), selectedEnvFileId: "a" });
  setState({ detail: detail([file("s", ".env.staging"), file("x", ".env.example"), file("d", ".env")]) });
  assert.equal(getState().selectedEnvFileId, "x");
  setState({ detail: detail([]) });
  assert.equal(getState().selectedEnvFileId, null);
  setState({ detail: detail([file("a", ".env")]) });
  setState({ detail: null });
  assert.equal(getState().selectedEnvFileId, null);
});

test("choosing a file that the detail lacks falls back to the first in mode order", () => {
  setState({ detail: detail([file("a", ".env"), file("x", ".env.example")]) });
  setState({ selectedEnvFileId: "missing" });
  assert.equal(getState().selectedEnvFileId, "x");
});

test("derived values follow the fields", () => {
  assert.equal(selectedProject(), null);
  assert.deepEqual(sortedEnvFiles(), []);
  assert.equal(activeEnvFile(), null);
  setState({ projects: [summary("p"), summary("q")], selectedProjectId: "q" });
  assert.equal(selectedProject()?.id, "q");
  setState({ detail: detail([file("s", ".env.staging"), file("d", ".env"), file("x", ".env.example")]) });
  assert.deepEqual(sortedEnvFiles().map((f) => f.id), ["x", "d", "s"]);
  assert.equal(activeEnvFile()?.id, "x");
  setState({ selectedEnvFileId: "s" });
  assert.equal(activeEnvFile()?.id, "s");
  setState({ selectedProjectId: "gone" });
  assert.equal(selectedProject(), null);
});
