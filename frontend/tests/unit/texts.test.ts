import { test } from "node:test";
import assert from "node:assert/strict";
import { detectLanguage, fillText, LANGUAGE_STORAGE_KEY, t } from "../../src/i18n/i18n";

const FILL_CASES: Array<[string, Record<string, string | number>, string]> = [
  ["{{files}} files, {{keys}} keys", { files: 1, keys: 0 }, "1 files, 0 keys"],
  ["Delete {{name}}", { name: "<b>app</b>" }, "Delete <b>app</b>"],
  ["{{a}}{{a}}", { a: "x" }, "xx"],
  ["{{ spaced }}", { spaced: "ok" }, "ok"],
  ["keep {{unknown}}", {}, "keep {{unknown}}"],
  ["value with $1 and $&", { v: "" }, "value with $1 and $&"],
  ["{{v}}", { v: "$& $1 $$" }, "$& $1 $$"],
];

for (const [template, values, expected] of FILL_CASES) {
  test(`filling ${JSON.stringify(template)} gives ${JSON.stringify(expected)}`, () => {
    assert.equal(fillText(template, values), expected);
  });
}

test("texts are looked up by nested keys and filled", () => {
  assert.equal(t("sidebar.deleteBody", { name: "web" }), "This will remove \"web\" from your workspace. This action cannot be undone.");
  assert.equal(t("create.tooShort", { n: 7 }), "Passphrase must be at least 8 characters (currently 7).");
  assert.equal(t("project.confirm.delete.title"), "Delete Environment Key");
  assert.equal(
    t("project.notice.rescanned", { added: 1, modified: 0, removed: 2, unchanged: 3 }),
    "Rescan: 1 added, 0 modified, 2 removed, 3 unchanged.",
  );
  assert.equal(t("no.such.key"), "no.such.key");
  assert.equal(t("sidebar"), "sidebar");
});

test("the detected language is stored as en", () => {
  const stored = new Map<string, string>();
  assert.equal(detectLanguage({ setItem: (k, v) => void stored.set(k, v) }), "en");
  assert.equal(stored.get(LANGUAGE_STORAGE_KEY), "en");
});
