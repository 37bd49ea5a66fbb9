// The accessibility engine (axe-core) runs in the real web view of the real application over
// every screen and dialog; no violation of impact "serious" or "critical" may remain. The other
// findings are printed, so a reviewer sees them.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Keys, axeSource, startApp } from "./driver.mjs";
import { PAGE_HELPERS, PASSPHRASE } from "./pages.mjs";

const binary = process.env.MIROVAN_BINARY;
const frontendDir = process.env.MIROVAN_FRONTEND_DIR;
const shotDir = process.env.MIROVAN_SCREENSHOTS;

let app;
let root;
const findings = [];

function project() {
  root = mkdtempSync(join(tmpdir(), "mirovan-a11y-project-"));
  const dir = join(root, "shop-api");
  mkdirSync(dir);
  writeFileSync(join(dir, ".env"), "API_KEY=sk-live-4f9a2c77\nAPI_SECRET=\nDB_URL=postgres://db/shop\nEMPTY_ONE=\n");
  writeFileSync(join(dir, ".env.example"), "API_KEY=\nDB_URL=\nREDIS_URL=\n");
  writeFileSync(join(dir, ".env.local"), "DEBUG=1\n");
  // A folder, so the env-file tree shows a group.
  mkdirSync(join(dir, "config"));
  writeFileSync(join(dir, "config", ".env.staging"), "API_KEY=\nDB_URL=postgres://db/staging\n");
  return dir;
}

const page = (body, ...args) => app.session.run(PAGE_HELPERS + body, ...args);

// Runs the engine over the page as it stands and records what it found under `screen`.
async function check(screen) {
  // The engine's source goes in as part of the script itself: the page's policy allows no eval.
  await page(`if (!window.axe) {\n${axeSource(frontendDir)}\n}\nreturn true;`);
  // Colours are judged at rest: a control that just became enabled may still be fading in.
  const violations = await page(`
    const settling = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(settling.map((a) => a.finished.catch(() => {})));
    const result = await axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
      nodes: v.nodes.map((n) => n.target.join(" ")).slice(0, 5) }));
  `);
  findings.push({ screen, violations });
  if (shotDir) app.session.screenshot(join(shotDir, `${screen.replace(/\W+/g, "-")}.png`));
}

before(async () => {
  assert.ok(binary && frontendDir, "MIROVAN_BINARY and MIROVAN_FRONTEND_DIR must be set");
  app = await startApp({ binary });
});

after(async () => {
  for (const { screen, violations } of findings) {
    const lines = violations.map((v) => `  ${v.impact} ${v.id}: ${v.help} [${v.nodes.join(", ")}]`);
    console.log(`axe ${screen}: ${violations.length === 0 ? "no violations" : "\n" + lines.join("\n")}`);
  }
  await app?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

test("every screen and dialog passes the accessibility engine", async (t) => {
  const dir = project();

  await t.test("landing", async () => {
    await page(`await waitFor("Import a project to begin"); return true;`);
    await check("landing");
  });

  await t.test("create-workspace dialog", async () => {
    await page(`await drop(args[0]); await waitFor("Create encrypted workspace"); return true;`, dir);
    await app.session.type("short");
    await check("create-workspace dialog");
    await page(`
      const [pass, confirm] = all("dialog[open] input[type=password]");
      for (const [input, value] of [[pass, args[0]], [confirm, args[0]]]) {
        input.value = value; input.dispatchEvent(new Event("input", { bubbles: true }));
      }
      await waitFor(() => !find("dialog[open] button", "Import and Encrypt Workspace").disabled);
      find("dialog[open] button", "Import and Encrypt Workspace").click();
      await waitFor("Workspace encrypted and project imported.");
      return true;`, PASSPHRASE);
  });

  await t.test("dashboard with a file open", async () => {
    await page(`
      find(".pd-tree-file", undefined);
      const file = all(".pd-tree-file").find((b) => b.querySelector(".pd-tree-file-name")?.textContent === ".env");
      file.click();
      await waitFor(() => activeFile() === ".env" && keyRow("API_KEY"));
      return true;`);
    await check("dashboard with a file open");
  });

  // The key table's line for a filter that matches no key; the filter is cleared afterwards.
  const noMatch = (screen) => async () => {
    await page(`
      const box = find(".pd-filter-input");
      box.value = "no-such-key"; box.dispatchEvent(new Event("input", { bubbles: true }));
      await waitFor(() => find(".pd-keys td.pd-empty")); return true;`);
    await check(screen);
    await page(`
      const box = find(".pd-filter-input");
      box.value = ""; box.dispatchEvent(new Event("input", { bubbles: true }));
      await waitFor(() => keyRow("API_KEY")); return true;`);
  };
  await t.test("key table with no matching key", noMatch("key table no match"));

  await t.test("issues panel", async () => {
    await page(`await waitFor(() => find(".pd-issue")); return true;`);
    await check("issues panel");
  });

  const dialogs = [
    ["add key dialog", `find(".pd-dashboard button", "Add Key").click();
       const key = await waitFor(() => find(".pd-add-row input"));
       key.value = "NEW_KEY"; key.dispatchEvent(new Event("input", { bubbles: true }));
       await sleep(50);
       find(".pd-add-row button", "Save").click();`, "Add Environment Key"],
    ["edit key dialog", `Array.from(keyRow("DB_URL").querySelectorAll("button")).find((b) => b.textContent.trim() === "Edit").click();
       await waitFor(() => keyRow("DB_URL").querySelector("input"));
       Array.from(keyRow("DB_URL").querySelectorAll("button")).find((b) => b.textContent.trim() === "Save").click();`, "Save Key Changes"],
    ["delete key dialog", `keyRow("DB_URL").querySelector(".pd-delete").click();`, "Delete Environment Key"],
  ];
  for (const [name, open, title] of dialogs) {
    await t.test(name, async () => {
      await page(`${open}\nawait waitFor(() => topDialog()?.querySelector("h2")?.textContent === args[0]); return true;`, title);
      await check(name);
      await page(`find("dialog[open] button", "Cancel").click(); await waitFor(() => !find("dialog[open]")); return true;`);
    });
  }

  await t.test("reorder dialog", async () => {
    await page(`keyRow("API_SECRET").querySelector(".pd-handle").focus(); return true;`);
    await app.session.press(Keys.Space, Keys.ArrowUp, Keys.Space);
    await page(`await waitFor(() => topDialog()?.querySelector("h2")?.textContent === "Reorder Environment Keys"); return true;`);
    await check("reorder key dialog");
    await page(`find("dialog[open] button", "Cancel").click(); await waitFor(() => !find("dialog[open]")); return true;`);
  });

  for (const [tab, title] of [["Clone", "Create From Existing"], ["Example", "Create From Example"], ["Missing", "Add Missing Keys"], ["Export", "Export Example File"]]) {
    await t.test(`file tools: ${tab}`, async () => {
      await page(`
        if (!find("dialog[open].pd-tools")) find(".pd-dashboard button", "File Actions").click();
        const tab = await waitFor(() => find(".pd-tools [role=tab]", args[0]));
        tab.click();
        await waitFor(() => find("dialog[open] h2")?.textContent === args[1]);
        return true;`, tab, title);
      await check(`file tools ${tab}`);
    });
  }

  await t.test("file tools: review error and confirmation", async () => {
    await page(`find(".pd-tools button", "Review").click(); await waitFor("That env file already exists."); return true;`);
    await check("file tools error");
    await page(`find(".pd-tools button", "Cancel").click(); await waitFor(() => !find("dialog[open]")); return true;`);
  });

  await t.test("comparison view", async () => {
    await page(`
      find(".pd-dashboard button", "Compare").click();
      await waitFor(() => find("dialog[open] h2")?.textContent === "Compare Env Files");
      find(".pd-tools button", "Compare Files").click();
      await waitFor(() => find("dialog[open] table.pd-compare"));
      return true;`);
    await check("comparison view");
    await page(`find(".pd-tools button", "Cancel").click(); await waitFor(() => !find("dialog[open]")); return true;`);
  });

  await t.test("key search open with results", async () => {
    await page(`find("input[placeholder='Search keys...']").focus(); return true;`);
    await app.session.type("API");
    await page(`await waitFor(() => all("[role=option]").length >= 2); return true;`);
    await check("key search with results");
    await page(`find("input[placeholder='Search keys...']").value = ""; find("input[placeholder='Search keys...']").dispatchEvent(new Event("input", { bubbles: true })); return true;`);
  });

  await t.test("update dialog", async () => {
    await page(`
      await waitFor(() => !find("button[aria-label='Check for updates']").disabled);
      find("button[aria-label='Check for updates']").click();
      await waitFor(() => find("dialog[open].update-dialog"));
      return true;`);
    await check("update dialog");
    await page(`await waitFor(() => find(".update-dialog button", "Try again") || find(".update-dialog button", "Later")); return true;`);
    await check("update dialog after the check");
    await app.session.press(Keys.Escape);
    await page(`await waitFor(() => !find("dialog[open]")); return true;`);
  });

  await t.test("dark theme dashboard", async () => {
    await page(`find("button[aria-label='Dark']").click(); await waitFor(() => document.documentElement.classList.contains("dark")); return true;`);
    await check("dashboard dark theme");
    await noMatch("key table no match dark theme")();
    await page(`
      find(".pd-dashboard button", "Compare").click();
      await waitFor(() => find("dialog[open] h2")?.textContent === "Compare Env Files");
      find(".pd-tools button", "Compare Files").click();
      await waitFor(() => find("dialog[open] table.pd-compare"));
      return true;`);
    await check("comparison view dark theme");
    await page(`find(".pd-tools button", "Cancel").click(); await waitFor(() => !find("dialog[open]")); keyRow("DB_URL").querySelector(".pd-delete").click();
      await waitFor(() => topDialog()?.querySelector("h2")?.textContent === "Delete Environment Key"); return true;`);
    await check("delete key dialog dark theme");
    await page(`find("dialog[open] button", "Cancel").click(); await waitFor(() => !find("dialog[open]")); return true;`);
    await page(`find("button[aria-label='System']").click(); return true;`);
  });

  await t.test("unlock", async () => {
    await page(`find("button[aria-label='Lock workspace']").click(); await waitFor("Unlock your local encrypted workspace"); return true;`);
    await check("unlock");
  });

  await t.test("error page", async () => {
    // A rendering failure: the unlock screen's next render fails on its first text.
    await page(`
      const split = String.prototype.split;
      String.prototype.split = function () { String.prototype.split = split; throw new Error("render failure for the test"); };
      const field = find("input[type=password]");
      field.value = "x"; field.dispatchEvent(new Event("input", { bubbles: true }));
      await waitFor("Mirovan encountered an unexpected error", 5000).finally(() => { String.prototype.split = split; });
      return true;`);
    await check("error page");
  });

  const grave = findings.flatMap(({ screen, violations }) =>
    violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => ({ screen, ...v })));
  assert.deepEqual(grave, [], "serious or critical violations");
});
