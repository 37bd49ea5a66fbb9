import { afterEach, beforeEach, mock, test } from "node:test";
import assert from "node:assert/strict";
import { screenFor } from "../../src/screenFor";
import { passphraseChecks } from "../../src/screens/CreateWorkspaceDialog";
import { createSearchScheduler, groupSearchResults } from "../../src/frame/searchGroups";
import { parseThemeSetting, resolveTheme } from "../../src/theme/theme";
import type { KeySearchResult } from "../../src/types";

test("the workspace status alone chooses the screen", () => {
  assert.equal(screenFor({ initialized: false, unlocked: false }), "landing");
  assert.equal(screenFor({ initialized: true, unlocked: false }), "unlock");
  assert.equal(screenFor({ initialized: true, unlocked: true }), "frame");
});

const PASSPHRASE_CASES: Array<[string, string, number | null, boolean, boolean]> = [
  ["", "", null, false, false],
  ["1234567", "", 7, false, false],
  ["12345678", "", null, false, false],
  ["12345678", "12345678", null, false, true],
  ["", "x", null, true, false],
  ["12345678", "1234567", null, true, false],
  ["        ", "        ", null, false, true],
];
for (const [passphrase, confirmation, tooShort, mismatch, acceptable] of PASSPHRASE_CASES) {
  test(`create-workspace checks for ${JSON.stringify([passphrase, confirmation])}`, () => {
    assert.deepEqual(passphraseChecks(passphrase, confirmation), { tooShort, mismatch, acceptable });
  });
}

test("theme settings other than the three count as system", () => {
  for (const value of [null, "", "Dark", "blue"]) assert.equal(parseThemeSetting(value), "system");
  assert.equal(parseThemeSetting("dark"), "dark");
  assert.equal(resolveTheme("system", true), "dark");
  assert.equal(resolveTheme("system", false), "light");
  assert.equal(resolveTheme("light", true), "light");
});

function hit(project_name: string, relative_path: string, key_name: string): KeySearchResult {
  return { project_id: project_name, project_name, env_file_id: relative_path, relative_path, key_name, line_number: 1, status: "present" };
}

test("search results group by project and path in order of first appearance", () => {
  const groups = groupSearchResults([hit("b", ".env", "A"), hit("a", ".env", "B"), hit("b", ".env", "C"), hit("b", ".env.local", "D")]);
  assert.deepEqual(groups.map((g) => [g.label, g.results.map((r) => r.key_name)]), [
    ["b / .env", ["A", "C"]],
    ["a / .env", ["B"]],
    ["b / .env.local", ["D"]],
  ]);
});

beforeEach(() => mock.timers.enable({ apis: ["setTimeout"] }));
afterEach(() => mock.timers.reset());

test("the key search waits 180 ms, restarts on a change and empties short texts at once", () => {
  const runs: string[] = [];
  const scheduler = createSearchScheduler((query) => runs.push(query));
  assert.equal(scheduler.change(" a "), false);
  assert.deepEqual(runs, [""]);
  assert.equal(scheduler.change(" ap"), true);
  mock.timers.tick(179);
  assert.equal(scheduler.change(" api "), true);
  mock.timers.tick(179);
  assert.deepEqual(runs, [""]);
  mock.timers.tick(1);
  assert.deepEqual(runs, ["", "api"]);
  scheduler.change("api_k");
  scheduler.change("a");
  mock.timers.tick(1000);
  assert.deepEqual(runs, ["", "api", ""]);
});

test("the arrow keys walk the key search's results from the text box and back", async () => {
  const { nextActiveOption } = await import("../../src/frame/searchGroups");
  const cases: Array<[string, number, number, number | null]> = [
    ["ArrowDown", -1, 3, 0],
    ["ArrowDown", 2, 3, 2],
    ["ArrowUp", 0, 3, -1],
    ["ArrowUp", -1, 3, -1],
    ["Home", 2, 3, 0],
    ["End", 0, 3, 2],
    ["Home", -1, 3, null],
    ["ArrowDown", -1, 0, null],
    ["a", 1, 3, null],
  ];
  for (const [key, active, count, expected] of cases) assert.equal(nextActiveOption(key, active, count), expected, `${key} from ${active}`);
});

test("the arrows walk round a tab list and along a tree, which stops at its ends", async () => {
  const { rovingKeyTarget, TAB_LIST_KEYS, TREE_KEYS } = await import("../../src/ui/roving");
  const widgets = { tabs: TAB_LIST_KEYS, tree: TREE_KEYS };
  // Widget, key, index, count, the index it moves to.
  const cases: Array<[keyof typeof widgets, string, number, number, number | null]> = [
    ["tabs", "ArrowRight", 0, 4, 1], ["tabs", "ArrowRight", 3, 4, 0], ["tabs", "ArrowLeft", 0, 4, 3], ["tabs", "ArrowDown", 1, 4, 2],
    ["tabs", "ArrowUp", 2, 4, 1], ["tabs", "Home", 2, 4, 0], ["tabs", "End", 1, 4, 3], ["tabs", "Enter", 1, 4, null],
    ["tree", "ArrowDown", 0, 4, 1], ["tree", "ArrowDown", 3, 4, 3], ["tree", "ArrowUp", 2, 4, 1], ["tree", "ArrowUp", 0, 4, 0],
    ["tree", "Home", 2, 4, 0], ["tree", "End", 1, 4, 3], ["tree", "ArrowDown", 0, 1, 0],
    // Left and Right belong to a tree's folders, Enter and Space select: none of them moves.
    ["tree", "ArrowRight", 1, 4, null], ["tree", "ArrowLeft", 1, 4, null], ["tree", "Enter", 1, 4, null], ["tree", " ", 1, 4, null],
    ["tree", "End", 0, 0, null],
  ];
  for (const [widget, key, index, count, expected] of cases) {
    assert.equal(rovingKeyTarget(key, index, count, widgets[widget]), expected, `${widget}: ${key} from ${index} of ${count}`);
  }
});
