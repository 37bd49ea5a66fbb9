import { test } from "node:test";
import assert from "node:assert/strict";
import { FOLDER_MISSING_ERROR, notReadReason, syncState, type SyncState } from "../../src/project/fileState";
import type { EnvFileDetail, ParseIssueRecord } from "../../src/types";

function file(path: string, issues: Array<Pick<ParseIssueRecord, "issue_type" | "message">>): EnvFileDetail {
  return {
    id: path,
    relative_path: path,
    environment_name: "default",
    file_hash: "",
    exists_on_disk: true,
    last_modified_at: null,
    entries: [],
    parse_issues: issues.map((issue, i) => ({ id: `${path}:${i}`, env_file_id: path, line_number: i + 1, ...issue })),
  };
}

const read = file(".env", [{ issue_type: "invalid", message: "Invalid env key: A***" }]);
const notUtf8 = file(".env.local", [{ issue_type: "unread", message: "Env file is not valid UTF-8 and was not read" }]);
const pipe = file(".env.example", [{ issue_type: "unread", message: "Env file is a named pipe and was not read" }]);

test("a file's own issues do not make it unread; the one unread issue says why", () => {
  assert.equal(notReadReason(read), null);
  assert.equal(notReadReason(file(".env", [])), null);
  assert.equal(notReadReason(notUtf8), "Env file is not valid UTF-8 and was not read");
});

const CASES: Array<[string, EnvFileDetail[], string | null, boolean, SyncState]> = [
  ["every file read, nothing pending", [read], null, false, { kind: "synced" }],
  ["a write waits for its confirmation", [read, notUtf8], FOLDER_MISSING_ERROR, true, { kind: "pending" }],
  ["the folder is gone", [read], FOLDER_MISSING_ERROR, false, { kind: "folderMissing" }],
  ["the folder could not be listed", [read], "IO error for operation on /p: Permission denied (os error 13)", false, { kind: "notChecked" }],
  ["two files not read", [read, notUtf8, pipe], null, false, { kind: "notRead", count: 2 }],
];
for (const [what, files, failure, pending, expected] of CASES) {
  test(`the sync chip when ${what}`, () => {
    assert.deepEqual(syncState(files, failure, pending), expected);
  });
}
