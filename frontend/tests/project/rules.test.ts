import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { createdPath, displayPath, normalizeTargetPath, targetPathError } from "../../src/project/paths";
import {
  autoScrollStep, entryPosition, entryStatus, filterEntries, insideView, keyboardTarget, keyNameProblem, landingLine,
  reorderItems, rowAt, rowOffset, secondsLeft, AUTO_SCROLL_MAX, type DragState, type FileLines,
} from "../../src/project/keyRules";
import { statusTone } from "../../src/project/statusTone";
import { findingPlace, rankFindings, shownFindings, type FindingLike } from "../../src/project/issues";
import { missingKeysText, reviewTool, toggleCompare, toolDefaults, type ToolFields } from "../../src/project/fileTools";
import { buildEnvTree, rowIndent, type EnvTreeNode } from "../../src/project/envTree";
import { compareEnvModes } from "../../src/project/envModes";
import { addRequest, deleteRequest, editRequest, reorderRequest } from "../../src/project/requests";

describe("paths", () => {
  test("shown paths drop the extended-length prefix and use slashes", () => {
    const cases: Array<[string, string]> = [
      ["\\\\?\\C:\\Users\\me\\app", "C:/Users/me/app"],
      ["C:\\work\\app", "C:/work/app"],
      ["/home/me/app", "/home/me/app"],
      ["x\\\\?\\y", "x//?/y"],
    ];
    for (const [input, shown] of cases) assert.equal(displayPath(input), shown, input);
  });

  test("target paths are trimmed, slashed and checked in rule order", () => {
    const existing = [".env", "apps/web/.env.local"];
    const cases: Array<[string, string, string | null]> = [
      ["   ", "", "Enter a target env file path."],
      ["/etc/.env", "/etc/.env", "Use a relative path inside this project."],
      ["c:\\app\\.env.x", "c:/app/.env.x", "Use a relative path inside this project."],
      ["a/../.env.x", "a/../.env.x", "Use a relative path inside this project."],
      ["../notes.txt", "../notes.txt", "Use a relative path inside this project."],
      ["a/..b/.env.x", "a/..b/.env.x", null],
      ["config/settings", "config/settings", "The file must be named .env, .env.example, or .env.<mode>."],
      [".envrc", ".envrc", "The file must be named .env, .env.example, or .env.<mode>."],
      [" apps\\web\\.env.local ", "apps/web/.env.local", "That env file already exists."],
      [".env", ".env", "That env file already exists."],
      [".env.example", ".env.example", null],
      [".env.", ".env.", null],
      ["./.env.copy", "./.env.copy", null],
      // Where the file would be made: an env file is there already. A "." step is the core's to refuse.
      ["apps//web//.env.local", "apps//web//.env.local", "That env file already exists."],
      ["./.env", "./.env", null],
      // The core's Unicode White_Space: next line and no-break spaces go, a byte-order mark stays.
      ["\u0085.env.next\u0085", ".env.next", null],
      ["\u00a0\u3000.env.wide\u2028\t", ".env.wide", null],
      ["\ufeff.env.bom", "\ufeff.env.bom", "The file must be named .env, .env.example, or .env.<mode>."],
      ["\u0085", "", "Enter a target env file path."],
    ];
    for (const [typed, normalized, error] of cases) {
      assert.equal(normalizeTargetPath(typed), normalized, typed);
      assert.equal(targetPathError(normalized, existing), error, typed);
    }
  });
});

describe("where a file tool makes its file", () => {
  test("the empty folders of repeated slashes are skipped, as the core skips them", () => {
    const cases: Array<[string, string]> = [
      ["sub2//.env.dbl", "sub2/.env.dbl"],
      ["a//b///.env", "a/b/.env"],
      ["a/b/", "a/b"],
      [".env", ".env"],
      ["/etc/.env", "/etc/.env"],
      ["/", "/"],
    ];
    for (const [typed, made] of cases) assert.equal(createdPath(typed), made, typed);
  });
});

describe("where a dropped key lands", () => {
  // A file as the detail holds it: each key on its last line, the issues of the other lines.
  function fileOf(text: string): FileLines & { ids: Record<string, string> } {
    const last = new Map<string, number>();
    const issues: FileLines["issues"][number][] = [];
    const seen = new Set<string>();
    text.split("\n").slice(0, -1).forEach((line, at) => {
      const number = at + 1;
      if (line === "") issues.push({ issue_type: "blank", line_number: number, message: "Blank line" });
      else if (line.startsWith("#")) issues.push({ issue_type: "comment", line_number: number, message: "Comment line" });
      else {
        const key = line.split("=")[0];
        if (seen.has(key)) issues.push({ issue_type: "duplicate", line_number: number, message: `Duplicate key: ${key}` });
        seen.add(key);
        last.set(key, number);
      }
    });
    const entries = [...last].sort((a, b) => a[1] - b[1]).map(([key, line]) => ({ id: key, key_name: key, line_number: line }));
    return { entries, issues, ids: Object.fromEntries(entries.map((entry) => [entry.key_name, entry.id])) };
  }

  test("the line is where the core puts the key, not the line of the row it is dropped on", () => {
    const cases: Array<[string, string, string, number | null]> = [
      // A repeated key above: the first key's place is the file's first entry line.
      ["DUP=1\nDUP=2\nMID=x\nLAST=y\n", "LAST", "DUP", 1],
      // Comments and blank lines stay where they are.
      ["# shop\nA_ONE=1\n\n# second block\nB_TWO=2\nC_THREE=3\n\nD_FOUR=4\n", "D_FOUR", "B_TWO", 3],
      ["# shop\nA_ONE=1\n\n# second block\nB_TWO=2\nC_THREE=3\n\nD_FOUR=4\n", "D_FOUR", "C_THREE", 7],
      ["# shop\nA_ONE=1\n\n# second block\nB_TWO=2\nC_THREE=3\n\nD_FOUR=4\n", "D_FOUR", "A_ONE", 2],
      ["A=1\n\nB=2\nC=3\n", "A", "C", 4],
      ["A=1\n\nB=2\nC=3\n", "A", "B", 3],
      // Up by one place: the key above goes below it, and the key dropped keeps its first line.
      ["A=1\n\nB=2\n\n\nC=3\n", "C", "B", 5],
      ["A=1\nB=2\n", "A", "A", 1],
      // Two repeated keys whose first lines cannot be told apart.
      ["A=1\nB=2\nA=3\nB=4\nC=5\n", "C", "B", null],
    ];
    for (const [text, moved, target, line] of cases) {
      const file = fileOf(text);
      assert.equal(landingLine(file, file.ids[moved], file.ids[target]), line, `${moved} over ${target} in ${JSON.stringify(text)}`);
    }
  });
});

describe("key table rules", () => {
  const entries = ["API_KEY", "DB_URL", "api_secret", "PORT", "Z"].map((key_name, index) => ({
    id: `e${index + 1}`,
    key_name,
    is_empty: false,
    is_placeholder: false,
  }));

  test("the filter ignores case and surrounding spaces", () => {
    const cases: Array<[string, string[]]> = [
      ["", ["API_KEY", "DB_URL", "api_secret", "PORT", "Z"]],
      ["   ", ["API_KEY", "DB_URL", "api_secret", "PORT", "Z"]],
      ["  Api ", ["API_KEY", "api_secret"]],
      ["_", ["API_KEY", "DB_URL", "api_secret"]],
      ["nothing", []],
    ];
    for (const [filter, keys] of cases) {
      assert.deepEqual(filterEntries(entries, filter).map((entry) => entry.key_name), keys, JSON.stringify(filter));
    }
  });

  test("a filter typed letter by letter, widened and changed shows what a fresh filter shows", () => {
    const naive = (filter: string) =>
      entries.filter((entry) => entry.key_name.toLowerCase().includes(filter.trim().toLowerCase())).map((e) => e.key_name);
    for (const filter of ["a", "ap", "api", "api_", "api_s", "api", "a", "", "d", "db_", "_", "p", "pi", "  PI "]) {
      assert.deepEqual(filterEntries(entries, filter).map((entry) => entry.key_name), naive(filter), JSON.stringify(filter));
    }
  });

  test("a drop moves one entry and numbers every entry from 1", () => {
    const order = (dragged: string, target: string) =>
      reorderItems(entries, dragged, target)?.map((item) => `${item.entry_id}:${item.new_line_number}`).join(" ") ?? null;
    assert.equal(order("e3", "e1"), "e3:1 e1:2 e2:3 e4:4 e5:5");
    assert.equal(order("e1", "e3"), "e2:1 e3:2 e1:3 e4:4 e5:5");
    assert.equal(order("e5", "e4"), "e1:1 e2:2 e3:3 e5:4 e4:5");
    assert.equal(order("e2", "e2"), null);
    assert.equal(order("e2", "gone"), null);
  });

  test("a drop while filtered still sends every entry in full-list positions", () => {
    const shown = filterEntries(entries, "api");
    const items = reorderItems(entries, shown[1].id, shown[0].id);
    assert.deepEqual(items?.map((item) => item.entry_id), ["e3", "e1", "e2", "e4", "e5"]);
  });

  test("status badges and countdown seconds", () => {
    assert.equal(entryStatus({ is_empty: true, is_placeholder: true }), "empty");
    assert.equal(entryStatus({ is_empty: false, is_placeholder: true }), "placeholder");
    assert.equal(entryStatus({ is_empty: false, is_placeholder: false }), "secret");
    const countdown: Array<[number, number]> = [[12_000, 12], [11_001, 12], [11_000, 11], [1, 1], [0, 0], [-5000, -5]];
    for (const [left, seconds] of countdown) assert.equal(secondsLeft(1000 + left, 1000), seconds, String(left));
  });
});

describe("drawing a drag", () => {
  // Five rows 40 px high from y = 100.
  const boxes = [100, 140, 180, 220, 260].map((start) => ({ start, size: 40 }));
  const offsets = (drag: DragState) => boxes.map((_, index) => rowOffset(drag, index, boxes));

  test("rows between the picked row and its target move aside by one row", () => {
    assert.deepEqual(offsets({ mode: "keyboard", from: 2, over: 0, dy: 0 }), [40, 40, -80, 0, 0]);
    assert.deepEqual(offsets({ mode: "keyboard", from: 1, over: 3, dy: 0 }), [0, 80, -40, -40, 0]);
    assert.deepEqual(offsets({ mode: "keyboard", from: 1, over: 1, dy: 0 }), [0, 0, 0, 0, 0]);
  });

  test("a pointer drag draws the dragged row where the pointer took it", () => {
    assert.deepEqual(offsets({ mode: "pointer", from: 2, over: 1, dy: -30 }), [0, 40, -30, 0, 0]);
  });

  test("while the list scrolls by itself under the pointer, the dragged row is drawn in the place it would take", () => {
    assert.deepEqual(offsets({ mode: "pointer", from: 2, over: 4, dy: 95, scrolling: true }), [0, 0, 80, -40, -40]);
    assert.deepEqual(offsets({ mode: "pointer", from: 2, over: 0, dy: -95, scrolling: true }), [40, 40, -80, 0, 0]);
  });

  test("a moved row of another height moves the others by its own height", () => {
    const mixed = [{ start: 0, size: 40 }, { start: 40, size: 64 }, { start: 104, size: 40 }];
    const drag: DragState = { mode: "keyboard", from: 1, over: 2, dy: 0 };
    assert.deepEqual(mixed.map((_, index) => rowOffset(drag, index, mixed)), [0, 40, -64]);
  });

  test("the row under an offset, the first and last rows beyond the ends", () => {
    const cases: Array<[number, number]> = [[100, 0], [139.5, 0], [140, 1], [299, 4], [5000, 4], [-20, 0]];
    for (const [offset, index] of cases) assert.equal(rowAt(boxes, offset), index, String(offset));
    assert.equal(rowAt([], 10), -1);
  });

  test("only the part of the list in view takes a drop", () => {
    const view = { left: 10, right: 210, top: 50, bottom: 250 };
    const cases: Array<[number, number, boolean]> = [
      [100, 100, true], [10, 50, true], [210, 250, true], [100, 49, false], [100, 251, false], [9, 100, false],
      [211, 100, false],
    ];
    for (const [x, y, inside] of cases) assert.equal(insideView(view, x, y), inside, `${x},${y}`);
  });

  test("the list scrolls faster the closer the pointer comes to an edge, never in the middle", () => {
    const step = (y: number) => autoScrollStep(y, 100, 500);
    assert.equal(step(300), 0);
    assert.equal(step(148), 0);
    assert.ok(step(140) < 0 && step(120) < step(140));
    assert.equal(step(100), -AUTO_SCROLL_MAX);
    assert.equal(step(20), -AUTO_SCROLL_MAX);
    assert.ok(step(460) > 0 && step(480) > step(460));
    assert.equal(step(900), AUTO_SCROLL_MAX);
    // A view too short for two bands scrolls only near its edges.
    assert.equal(autoScrollStep(130, 100, 160), 0);
    assert.ok(autoScrollStep(105, 100, 160) < 0);
  });

  test("keys move a picked-up row by one, by a page or to either end, within the list", () => {
    const cases: Array<[string, number, number | null]> = [
      ["ArrowUp", 5, 4], ["ArrowLeft", 5, 4], ["ArrowDown", 5, 6], ["ArrowRight", 5, 6],
      ["PageUp", 5, 0], ["PageUp", 12, 4], ["PageDown", 5, 13], ["PageDown", 25, 29],
      ["Home", 17, 0], ["End", 3, 29], ["ArrowUp", 0, 0], ["ArrowDown", 29, 29], ["a", 5, null], ["Tab", 5, null],
    ];
    for (const [key, over, next] of cases) assert.equal(keyboardTarget(key, over, 30, 8), next, `${key} from ${over}`);
    assert.equal(keyboardTarget("PageDown", 0, 30, 0), 1);
  });

  test("positions count the whole file's entries, not the filtered rows", () => {
    const file = ["a", "b", "c", "d"].map((id) => ({ id }));
    assert.equal(entryPosition(file, "c"), 3);
    assert.equal(entryPosition(file, "a"), 1);
    assert.equal(entryPosition(file, "gone"), 0);
    assert.equal(entryPosition(file, undefined), 0);
  });
});

describe("status tones", () => {
  test("chips take their tone from their text", () => {
    const cases: Array<[string, string]> = [
      ["error", "danger"], ["tracked", "danger"], ["missing", "danger"], ["different", "danger"],
      ["warning", "muted"], ["empty", "muted"], ["placeholder", "muted"],
      ["same", "primary"], ["present", "primary"],
      ["info", "faint"], ["Error", "faint"],
    ];
    for (const [text, tone] of cases) assert.equal(statusTone(text), tone, text);
  });
});

describe("issues panel", () => {
  const finding = (id: string, env_file_id: string | null, key_name: string | null = null): FindingLike => ({
    id, env_file_id, key_name, severity: "warning", finding_type: "missing", message: id,
  });

  test("git findings come before health findings of their severity and at most 8 are listed", () => {
    const many = (prefix: string, count: number) => Array.from({ length: count }, (_, i) => finding(`${prefix}${i}`, null));
    assert.deepEqual(rankFindings(many("h", 12), many("g", 3)).map((f) => f.id), ["g0", "g1", "g2", "h0", "h1", "h2", "h3", "h4"]);
    assert.deepEqual(rankFindings(many("h", 2), many("g", 9)).map((f) => f.id), ["g0", "g1", "g2", "g3", "g4", "g5", "g6", "g7"]);
  });

  test("findings are ranked error, warning, info, then any other; git before health within a rank", () => {
    const of = (id: string, severity: string): FindingLike => ({ ...finding(id, null), severity });
    const health = [of("hw1", "warning"), of("hi1", "info"), of("he1", "error"), of("hw2", "warning"), of("hx", "notice"), of("he2", "error")];
    const git = [of("gw1", "warning"), of("ge1", "error")];
    assert.deepEqual(rankFindings(health, git, 100).map((f) => f.id), ["ge1", "he1", "he2", "gw1", "hw1", "hw2", "hi1", "hx"]);
    assert.deepEqual(rankFindings(health, git).map((f) => f.id), ["ge1", "he1", "he2", "gw1", "hw1", "hw2", "hi1", "hx"]);
    assert.deepEqual(rankFindings(health, git, 4).map((f) => f.id), ["ge1", "he1", "he2", "gw1"]);
  });

  test("a tracked file among many warnings is listed, and the ranking is made once per detail", () => {
    const warnings = Array.from({ length: 200_000 }, (_, i) => ({ ...finding(`w${i}`, "f1", `K${i}`), severity: "warning" }));
    const detail = { health: warnings, git: [{ ...finding("tracked", "f1"), severity: "error" }] };
    const shown = shownFindings(detail);
    assert.deepEqual(shown.map((f) => f.id), ["tracked", "w0", "w1", "w2", "w3", "w4", "w5", "w6"]);
    assert.equal(shownFindings(detail), shown);
  });

  test("the place line names the file, or the project, and the key", () => {
    const paths = new Map([["f1", "apps/.env"]]);
    assert.equal(findingPlace(finding("a", "f1", "API_KEY"), paths), "apps/.env / API_KEY");
    assert.equal(findingPlace(finding("b", "f1"), paths), "apps/.env");
    assert.equal(findingPlace(finding("c", null), paths), "Project");
    assert.equal(findingPlace(finding("d", "", "K"), paths), "Project / K");
    assert.equal(findingPlace(finding("e", "gone", "K"), paths), " / K");
  });
});

describe("file tools rules", () => {
  const files = [
    { id: "ex", relative_path: ".env.example" },
    { id: "env", relative_path: ".env" },
    { id: "loc", relative_path: ".env.local" },
    { id: "stg", relative_path: ".env.staging" },
  ];

  test("each tool opens with its own defaults", () => {
    assert.deepEqual(toolDefaults("createExisting", files, "env"), {
      sourceEnvFileId: "env", targetEnvFileId: "env", targetPath: ".env.copy", valueMode: "empty", toolError: "",
      compareSelection: ["ex", "env", "loc"],
    });
    assert.equal(toolDefaults("createExample", files, "env").sourceEnvFileId, "ex");
    assert.equal(toolDefaults("createExample", files, "env").targetPath, ".env.local");
    assert.equal(toolDefaults("missing", files.slice(1), "stg").sourceEnvFileId, "env", "no example: the first file");
    assert.equal(toolDefaults("export", files, null).sourceEnvFileId, "ex");
    assert.equal(toolDefaults("export", files, null).targetPath, ".env.example");
    assert.deepEqual(toolDefaults("compare", files.slice(0, 2), null).compareSelection, ["ex", "env"]);
    assert.equal(toolDefaults("createExisting", [], null).sourceEnvFileId, null);
  });

  test("the compare selection keeps order and holds at most four", () => {
    let selection = toggleCompare([], "a", true);
    selection = toggleCompare(selection, "b", true);
    selection = toggleCompare(selection, "c", true);
    selection = toggleCompare(selection, "d", true);
    assert.deepEqual(toggleCompare(selection, "e", true), ["a", "b", "c", "d"]);
    selection = toggleCompare(selection, "b", false);
    assert.deepEqual(toggleCompare(selection, "e", true), ["a", "c", "d", "e"]);
  });

  test("review checks the path, then needs a source", () => {
    const fields = (patch: Partial<ToolFields>): ToolFields => ({ ...toolDefaults("export", files, "env"), ...patch });
    const existing = files.map((file) => file.relative_path);
    assert.deepEqual(reviewTool("export", fields({}), existing), { kind: "error", error: "That env file already exists." });
    assert.deepEqual(reviewTool("createExisting", fields({ targetPath: " sub\\.env.copy " }), existing), {
      kind: "pending",
      pending: { mode: "createExisting", sourceEnvFileId: "env", targetRelativePath: "sub/.env.copy", valueMode: "empty" },
    });
    assert.deepEqual(reviewTool("createExample", fields({ sourceEnvFileId: null, targetPath: ".env.x" }), existing), {
      kind: "none",
    });
    assert.deepEqual(reviewTool("missing", fields({ targetEnvFileId: null }), existing), {
      kind: "error", error: "Choose both a source and target env file.",
    });
    assert.deepEqual(reviewTool("missing", fields({ sourceEnvFileId: "env", valueMode: "placeholder" }), existing), {
      kind: "pending", pending: { mode: "missing", sourceEnvFileId: "env", targetEnvFileId: "env", valueMode: "placeholder" },
    });
  });

  test("the missing-keys notice counts the keys the target gained and names the first few", () => {
    const cases: Array<[string[], string[], string]> = [
      [["A"], ["A"], "No keys were missing: .env already has every key of .env.example."],
      [["A"], ["A", "B"], "1 missing key added to .env: B."],
      [["A"], ["A", "B", "C", "D"], "3 missing keys added to .env: B, C, D."],
      [[], ["K1", "K2", "K3", "K4", "K5", "K6"], "6 missing keys added to .env: K1, K2, K3 and 3 more."],
      // A key of the example that the target held before is not counted again.
      [["B", "A"], ["B", "A", "C"], "1 missing key added to .env: C."],
    ];
    for (const [before, after, text] of cases) assert.equal(missingKeysText(before, after, ".env", ".env.example"), text);
  });
});

describe("env-file tree", () => {
  test("folders come first, sorted by name; files in mode order at every level", () => {
    const files = [".env", ".env.example", "apps/web/.env.local", "apps/api/.env", "apps/web/.env", "lib/"].map(
      (relative_path) => ({ relative_path }),
    );
    // The rows as the tree draws them: within a folder, its folders (each with its contents), then its files.
    const drawn = (node: EnvTreeNode<{ relative_path: string }>, depth: number): string[] => [
      ...node.children.flatMap((child) => [`${depth}:[${child.path}]`, ...drawn(child, depth + 1)]),
      ...node.files.map((file) => `${depth}:${file.relative_path}`),
    ];
    const rows = drawn(buildEnvTree(files, compareEnvModes), 0);
    assert.deepEqual(rows, [
      "0:[apps]",
      "1:[apps/api]",
      "2:apps/api/.env",
      "1:[apps/web]",
      "2:apps/web/.env",
      "2:apps/web/.env.local",
      "0:[lib]",
      "0:.env.example",
      "0:.env",
    ]);
    assert.equal(rowIndent(0), 8);
    assert.equal(rowIndent(2), 36);
  });
});

describe("confirm requests", () => {
  const env = {
    id: "f1",
    relative_path: "apps/.env",
    file_hash: "h1",
    entries: ["A", "B", "C", "D", "E"].map((key_name, index) => ({ id: `e${index + 1}`, key_name })),
  };

  test("an add sends the key trimmed and the value exactly as typed", () => {
    assert.deepEqual(addRequest(env, "  NEW_KEY ", "  v "), { envFileId: "f1", path: "apps/.env", keyName: "NEW_KEY", value: "  v " });
    assert.deepEqual(addRequest(env, "K", ""), { envFileId: "f1", path: "apps/.env", keyName: "K", value: "" });
    assert.equal(addRequest(env, " \t ", "v"), null);
    assert.equal(addRequest(null, "K", "v"), null);
  });

  test("a key box text that breaks the key rule asks nothing and says why, naming at most its key-like start", () => {
    const cases: Array<[string, ReturnType<typeof keyNameProblem>]> = [
      ["DB_URL=postgres://user:pw@host/db", { kind: "equals", start: "DB_URL" }],
      ["KEY=scheme://user:password@host", { kind: "equals", start: "KEY" }],
      ["API_TOKEN: c2VjcmV0", { kind: "character" }],
      ["STRIPE_KEY sk_live_51", { kind: "character" }],
      ["export X", { kind: "character" }],
      ["BAD-KEY", { kind: "character" }],
      ["=value", { kind: "character" }],
      ["#X", { kind: "character" }],
      ["ÄPFEL", { kind: "character" }],
      ["1ABC", { kind: "start" }],
      ["9=x", { kind: "start" }],
      // A start longer than any key the core names is no start to name.
      [`${"K".repeat(70)}=v`, { kind: "character" }],
      ["_a1", null],
      ["K", null],
      [`${"K".repeat(70)}`, null],
    ];
    for (const [text, problem] of cases) {
      assert.deepEqual(keyNameProblem(text), problem, text);
      assert.equal(addRequest(env, text, "v") === null, problem !== null, text);
    }
  });

  test("an edit names its key, or none once the entry left the active file", () => {
    assert.deepEqual(editRequest(env, { id: "e2", value: "x" }), { id: "e2", keyName: "B", path: "apps/.env", value: "x" });
    assert.deepEqual(editRequest(env, { id: "gone", value: "x" }), { id: "gone", keyName: "", path: "apps/.env", value: "x" });
    assert.equal(editRequest(env, null), null);
  });

  test("a delete and a reorder carry the file's path; a drop on itself asks nothing", () => {
    assert.deepEqual(deleteRequest(env, env.entries[0]), { id: "e1", keyName: "A", path: "apps/.env" });
    const reorder = reorderRequest(env, "e3", "e1");
    assert.equal(reorder?.path, "apps/.env");
    assert.equal(reorder?.fileHash, "h1");
    assert.deepEqual(reorder?.items.map((item) => item.new_line_number), [1, 2, 3, 4, 5]);
    assert.deepEqual(reorder?.items.map((item) => item.entry_id), ["e3", "e1", "e2", "e4", "e5"]);
    assert.equal(reorderRequest(env, "e3", "e3"), null);
    assert.equal(reorderRequest(null, "e3", "e1"), null);
  });
});
