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

test("a pending reorder ends with a detail in which its file has another hash or is gone, and only then", () => {
  const withHash = (hash: string) => ({ ...file("a", ".env"), file_hash: hash });
  const pending = { kind: "reorder" as const, envFileId: "a", path: ".env", movedId: "e", items: [], fileHash: "h1" };
  const cases: Array<[string, EnvFileDetail[], boolean]> = [
    ["the same content", [withHash("h1")], true],
    ["another file changed", [withHash("h1"), { ...file("b", ".env.local"), file_hash: "changed" }], true],
    ["its file changed", [withHash("h2")], false],
    ["its file gone", [file("b", ".env.local")], false],
  ];
  for (const [name, files, kept] of cases) {
    resetState();
    setState({ detail: detail([withHash("h1")]) });
    setState({ pendingWrite: pending });
    setState({ detail: detail(files) });
    assert.equal(getState().pendingWrite === pending, kept, name);
  }
  // Another project, or a lock, takes it with the rest of the project's state.
  resetState();
  setState({ selectedProjectId: "p", detail: detail([withHash("h1")]) });
  setState({ pendingWrite: pending });
  setState({ selectedProjectId: "q" });
  assert.equal(getState().pendingWrite, null);
});

test("a pending save goes when its edit ends, and a new detail changes no other pending write", () => {
  const env = { ...file("a", ".env"), file_hash: "h1" };
  resetState();
  setState({ detail: detail([env]), editingEntry: { id: "e", value: "v" } });
  setState({ pendingWrite: { kind: "edit", id: "e", keyName: "K", path: ".env", value: "v" } });
  setState({ editingEntry: { id: "e", value: "w" } });
  assert.equal(getState().pendingWrite?.kind, "edit");
  setState({ editingEntry: null });
  assert.equal(getState().pendingWrite, null);
  // An add or a delete waits whatever the detail and the edit do; asking another write replaces it.
  const add = { kind: "add" as const, envFileId: "a", path: ".env", keyName: "K", value: "" };
  setState({ pendingWrite: add });
  setState({ detail: detail([{ ...env, file_hash: "h2" }]), editingEntry: null });
  assert.equal(getState().pendingWrite, add);
  setState({ pendingWrite: { kind: "delete", id: "e", keyName: "K", path: ".env" } });
  assert.equal(getState().pendingWrite?.kind, "delete");
});
