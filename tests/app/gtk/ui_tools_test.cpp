// End-to-end flows of the file tools dialog, the comparison view and the issues panel: the test
// clicks and types in the real page, and checks what the user sees and what lands on disk.
#include <filesystem>
#include <string>
#include <vector>

#include "app/gtk/keyboard_fixture.hpp"

namespace mirovan::testing {
namespace {

// Helpers for the dialogs, on top of the flow helpers.
constexpr const char* kToolHelpers = R"JS(
// The input or select of the open dialogs' field labelled `label`.
const field = (label) => all("dialog[open] label.field")
  .find((el) => el.querySelector(".field-label")?.textContent === label)?.querySelector("input, select") ?? null;
const chosen = (select) => select.selectedOptions[0]?.textContent ?? null;
// Picks the option shown as `text`, the way a user's choice reaches the page.
function choose(select, text) {
  const option = Array.from(select.options).find((o) => o.textContent === text);
  if (!option) throw new Error("no option " + text);
  select.value = option.value;
  select.dispatchEvent(new Event("change", { bubbles: true }));
}
const toolButton = (text) => find(".pd-tools button", text);
const confirmText = () => { const d = find(".confirm-dialog[open]"); return d ? [d.querySelector("h2").textContent, d.querySelector(".dialog-description").textContent] : null; };
const toolError = () => find(".pd-tool-error")?.textContent ?? "";
async function openTool(button, title) {
  await click(find(".pd-dashboard button", button));
  await waitEl("h2", title);
}
async function showTab(tab, title) {
  await click(find(".pd-tools [role=tab]", tab));
  await waitEl("h2", title);
}
// "Review", then the confirmation's "Apply"; returns what the confirmation asked.
async function reviewAndApply(notice) {
  await click(toolButton("Review"));
  await waitFor(() => find(".confirm-dialog[open]"));
  const asked = confirmText();
  await click(find(".confirm-dialog button", "Apply"));
  await waitFor(notice);
  await waitFor(() => !find("dialog[open]"));
  return asked;
}
const treeNames = () => all(".pd-tree-file-name").map((el) => el.textContent);
)JS";

// A file tool's confirmation names what it writes, then warns.
std::string asked(const std::string& what) {
  return json_string(what + " This action will update project files on disk immediately.");
}

// Presses Escape in the web view as the keyboard does: a key press and release through GTK.
void press_escape(GtkWidget* view) {
  gtk_widget_grab_focus(view);
  send_key(view, GDK_KEY_Escape);
}

class UiToolsTest : public UiFlowTest {
 protected:
  void SetUp() override {
    UiFlowTest::SetUp();
    // The example knows two keys that .env lacks.
    root_.write("shop-api/.env.example", "API_KEY=\nDB_URL=\nREDIS_URL=\nSMTP_HOST=\n");
  }
  std::string tools(const std::string& body) { return page(std::string(kToolHelpers) + body); }
  bool exists(const std::string& relative) const {
    return std::filesystem::exists(root_.path() / "shop-api" / relative);
  }
};

TEST_F(UiToolsTest, ExampleAndExportWriteNewEnvFilesThatJoinTheTree) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());

  // Example: the default path is taken, so "Review" says so; a new path with CHANGE_ME values
  // creates the file, which becomes the active one.
  EXPECT_EQ(
      tools(R"JS(
    await openTool("File Actions", "Create From Existing");
    await showTab("Example", "Create From Example");
    const defaults = [chosen(field("Example env file")), field("New env file path").value];
    await click(toolButton("Review"));
    await waitFor("That env file already exists.");
    type(field("New env file path"), " .env.staging ");
    await waitFor(() => toolError() === "");
    await click(toolButton("CHANGE_ME"));
    await waitFor(() => toolButton("CHANGE_ME").getAttribute("aria-pressed") === "true");
    const asked = await reviewAndApply("Created .env.staging.");
    await waitFor(() => activeFile() === ".env.staging");
    return [defaults, asked, treeNames(), keyNames(), keyRow("API_KEY").querySelector(".pd-masked").textContent];
  )JS"),
      std::string(R"([[".env.example",".env.local"],["Create From Example",)") +
          asked("Create .env.staging with the keys of .env.example.") +
          R"(],[".env.example",".env",".env.local",".env.staging"],["API_KEY","DB_URL","REDIS_URL","SMTP_HOST"],"********"])");
  EXPECT_EQ(root_.read("shop-api/.env.staging"),
            "API_KEY=CHANGE_ME\nDB_URL=CHANGE_ME\nREDIS_URL=CHANGE_ME\nSMTP_HOST=CHANGE_ME\n");
  EXPECT_EQ(root_.read("shop-api/.env.local"), std::string("DEBUG=") + kDebug + "\n");

  // Export: a redacted copy of .env, to a path typed with a backslash, has its keys and no value.
  EXPECT_EQ(
      tools(R"JS(
    await openTool("File Actions", "Create From Existing");
    await showTab("Export", "Export Example File");
    const defaults = [chosen(field("Source env file")), field("New env file path").value,
                      toolButton("Empty").getAttribute("aria-pressed")];
    await click(toolButton("Review"));
    await waitFor("That env file already exists.");
    choose(field("Source env file"), ".env");
    type(field("New env file path"), "config\\.env.redacted");
    await reviewAndApply("Exported config/.env.redacted.");
    await waitFor(() => activeFile() === "config/.env.redacted");
    const html = document.documentElement.outerHTML;
    return [defaults, treeNames(), keyNames(), SECRETS.filter((s) => html.includes(s))];
  )JS"),
      R"([[".env.staging",".env.example","true"],[".env.redacted",".env.example",".env",".env.local",".env.staging"],)"
      R"(["API_KEY","DB_URL","EMPTY_ONE"],[]])");
  EXPECT_EQ(root_.read("shop-api/config/.env.redacted"), "API_KEY=\nDB_URL=\nEMPTY_ONE=\n");
  EXPECT_EQ(read_env(), env_text());
}

TEST_F(UiToolsTest, MissingAppendsTheExampleKeysThatTheTargetLacks) {
  // Few enough findings that the issues panel shows them all.
  std::filesystem::remove(root_.path() / "shop-api/.env.local");
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  EXPECT_EQ(tools(R"JS(
    await openTool("File Actions", "Create From Existing");
    await showTab("Missing", "Add Missing Keys");
    const defaults = [chosen(field("Example env file")), chosen(field("Target env file")), !!field("New env file path")];
    // The issues panel follows the new detail: in .env the key is no longer missing but a placeholder.
    const redisIssues = () => all(".pd-issue-message").map((el) => el.textContent)
      .filter((m) => m.startsWith("REDIS_URL") && m.endsWith(" .env"));
    const before = redisIssues();
    await click(toolButton("CHANGE_ME"));
    const asked = await reviewAndApply("2 missing keys added to .env: REDIS_URL, SMTP_HOST.");
    await waitFor(() => keyRow("SMTP_HOST"));
    return [defaults, asked, activeFile(), keyNames(), find(".project-row .project-counts").textContent,
            before, redisIssues()];
  )JS"),
            std::string(R"([[".env.example",".env",false],["Add Missing Keys",)") +
                asked("Add the keys of .env.example that .env lacks to .env.") +
                R"(],".env",["API_KEY","DB_URL","EMPTY_ONE","REDIS_URL","SMTP_HOST"],"2 files, 9 keys",)"
                R"(["REDIS_URL is missing from .env"],["REDIS_URL looks like a placeholder in .env"]])");
  EXPECT_EQ(read_env(), env_text() + "REDIS_URL=CHANGE_ME\nSMTP_HOST=CHANGE_ME\n");

  // A tab switch resets the value mode; with the example as its own target nothing is missing, so
  // the file stays as it is while the tool still reports success and closes.
  EXPECT_EQ(tools(R"JS(
    await openTool("File Actions", "Create From Existing");
    await showTab("Missing", "Add Missing Keys");
    await click(toolButton("CHANGE_ME"));
    await showTab("Export", "Export Example File");
    await showTab("Missing", "Add Missing Keys");
    const reset = [toolButton("Empty").getAttribute("aria-pressed"), toolButton("CHANGE_ME").getAttribute("aria-pressed")];
    choose(field("Target env file"), ".env.example");
    await reviewAndApply("No keys were missing: .env.example already has every key of .env.example.");
    await waitFor(() => activeFile() === ".env.example");
    return [reset, keyNames()];
  )JS"),
            R"([["true","false"],["API_KEY","DB_URL","REDIS_URL","SMTP_HOST"]])");
  EXPECT_EQ(root_.read("shop-api/.env.example"), "API_KEY=\nDB_URL=\nREDIS_URL=\nSMTP_HOST=\n");
}

TEST_F(UiToolsTest, CloneRefusesATakenTargetPathWritingNothingAndCopiesToAFreeOne) {
  // The scan skips node_modules, so this file is on disk but not one of the project's env files.
  root_.write("shop-api/node_modules/.env", "VENDORED=1\n");
  std::filesystem::permissions(root_.path() / "shop-api/.env",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_NO_FATAL_FAILURE(create_workspace());

  // A path of a listed env file is refused in the page, before anything is asked or sent.
  EXPECT_EQ(tools(R"JS(
    await openTool("File Actions", "Create From Existing");
    const defaults = [chosen(field("Source env file")), field("New env file path").value];
    type(field("New env file path"), ".env.local");
    await click(toolButton("Review"));
    await waitFor("That env file already exists.");
    return [defaults, toolError(), !!find(".confirm-dialog[open]")];
  )JS"),
            R"([[".env",".env.copy"],"That env file already exists.",false])");

  // A path taken on disk passes the page's checks; the core refuses it and both dialogs stay.
  EXPECT_EQ(tools(R"JS(
    type(field("New env file path"), "node_modules/.env");
    await click(toolButton("Review"));
    await waitFor(() => find(".confirm-dialog[open]"));
    await click(find(".confirm-dialog button", "Apply"));
    await waitFor("node_modules/.env already exists; choose a new env file path");
    const after = [!!find(".notice-bar.notice-error"), confirmText()?.[0], find(".pd-tools h2")?.textContent,
                   field("New env file path").value];
    await click(find(".confirm-dialog button", "Cancel"));
    await waitFor(() => !find(".confirm-dialog[open]"));
    const kept = !!find(".pd-tools[open]");
    await click(toolButton("Cancel"));
    await waitFor(() => !find("dialog[open]"));
    return [after, kept, treeNames(), activeFile()];
  )JS"),
            R"([[true,"Create From Existing","Create From Existing","node_modules/.env"],true,)"
            R"([".env.example",".env",".env.local"],".env"])");
  EXPECT_EQ(root_.read("shop-api/node_modules/.env"), "VENDORED=1\n");
  EXPECT_EQ(root_.read("shop-api/.env.local"), std::string("DEBUG=") + kDebug + "\n");
  EXPECT_EQ(read_env(), env_text());
  EXPECT_FALSE(exists(".env.copy"));

  // Clone to a free path copies the file byte for byte and keeps it private.
  EXPECT_EQ(
      tools(R"JS(
    await openTool("File Actions", "Create From Existing");
    const asked = await reviewAndApply("Created .env.copy.");
    await waitFor(() => activeFile() === ".env.copy");
    return [asked[0], treeNames(), keyNames()];
  )JS"),
      R"(["Create From Existing",[".env.example",".env",".env.local",".env.copy"],["API_KEY","DB_URL","EMPTY_ONE"]])");
  EXPECT_EQ(root_.read("shop-api/.env.copy"), env_text());
  const auto mode = std::filesystem::status(root_.path() / "shop-api/.env.copy").permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A target typed with repeated slashes and "." steps is made without them: the confirmation, the
// notice and the file then selected all name it as it was made.
TEST_F(UiToolsTest, ACreatedFileIsNamedAndSelectedByThePathItWasMadeAt) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  EXPECT_EQ(tools(R"JS(
    await openTool("File Actions", "Create From Existing");
    type(field("New env file path"), "sub2//.env.dbl");
    const asked = await reviewAndApply("Created sub2/.env.dbl.");
    await waitFor(() => activeFile() === "sub2/.env.dbl");
    return [asked[1], noticeText(), keyNames()];
  )JS"),
            std::string("[") + asked("Create sub2/.env.dbl as a copy of .env.") +
                R"(,"Created sub2/.env.dbl.",["API_KEY","DB_URL","EMPTY_ONE"]])");
  EXPECT_EQ(root_.read("shop-api/sub2/.env.dbl"), env_text());
}

// The core's refusal of a file tool stays while the user reads it, and goes when the next step in
// the dialog starts: it names a path that a new confirmation, or another tool, is not about.
TEST_F(UiToolsTest, AFileToolsRefusalGoesWhenTheNextStepStartsAndNeverStandsOverAnotherConfirmation) {
  // The scan skips node_modules, so this file is on disk but not one of the project's env files.
  root_.write("shop-api/node_modules/.env", "VENDORED=1\n");
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  EXPECT_EQ(tools(R"JS(
    // Notices stay for the whole test: only the page itself takes this one away.
    const realSetTimeout = window.setTimeout;
    window.setTimeout = (fn, ms, ...rest) => (ms >= 5000 ? 0 : realSetTimeout(fn, ms, ...rest));
    const refusal = "node_modules/.env already exists; choose a new env file path";
    // Clone to a path taken on disk: the core refuses it over its confirmation, which is then cancelled.
    const refuse = async () => {
      if (!find(".pd-tools[open]")) await openTool("File Actions", "Create From Existing");
      type(field("New env file path"), "node_modules/.env");
      await click(toolButton("Review"));
      await waitFor(() => find(".confirm-dialog[open]"));
      await click(find(".confirm-dialog button", "Apply"));
      await waitFor(() => noticeText() === refusal);
      await click(find(".confirm-dialog button", "Cancel"));
      await waitFor(() => !find(".confirm-dialog[open]"));
      return noticeText() === refusal;
    };
    const nextSteps = {
      review: async () => {
        type(field("New env file path"), ".env.copy");
        await click(toolButton("Review"));
        await waitFor(() => find(".confirm-dialog[open]"));
        const asked = [confirmText()[1].startsWith("Create .env.copy as a copy of .env."), noticeText()];
        await click(find(".confirm-dialog button", "Cancel"));
        await waitFor(() => !find(".confirm-dialog[open]"));
        return asked;
      },
      tab: async () => {
        await showTab("Export", "Export Example File");
        return noticeText();
      },
      close: async () => {
        await click(toolButton("Cancel"));
        await waitFor(() => !find("dialog[open]"));
        return noticeText();
      },
    };
    const results = {};
    for (const [step, run] of Object.entries(nextSteps)) results[step] = [await refuse(), await run()];
    window.setTimeout = realSetTimeout;
    return results;
  )JS"),
            R"({"review":[true,[true,""]],"tab":[true,""],"close":[true,""]})");
  EXPECT_FALSE(exists(".env.copy"));
  EXPECT_EQ(root_.read("shop-api/node_modules/.env"), "VENDORED=1\n");
}

TEST_F(UiToolsTest, ComparingTwoEnvFilesShowsEachKeysStatusWithMaskedValuesOnly) {
  // .env.local shares API_KEY's value, has another DB_URL, a key of its own and a placeholder, and
  // lacks EMPTY_ONE.
  root_.write("shop-api/.env.local",
              std::string("API_KEY=") + kApiKey +
                  "\nDB_URL=postgres://other@db/x\nONLY_LOCAL=local-only-99\nSMTP_PASS=changeme\n");
  root_.write("shop-api/.env.test", "API_KEY=test-key\n");
  root_.write("shop-api/.env.staging", "API_KEY=staging-key\n");
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  EXPECT_EQ(
      tools(R"JS(
    await openTool("Compare", "Compare Env Files");
    const box = (path) => all(".pd-check").find((l) => l.textContent.trim() === path).querySelector("input");
    const checked = () => all(".pd-check").filter((l) => l.querySelector("input").checked).map((l) => l.textContent.trim());
    // One click per user action: each waits until the page has drawn the new selection.
    const toggle = async (path) => {
      const want = !box(path).checked;
      box(path).click();
      await sleep(0);
      await waitFor(() => box(path).checked === want);
    };
    const defaults = checked();
    await toggle(".env.example");
    await toggle(".env.local");
    await click(toolButton("Compare Files"));
    await waitFor("Choose at least two env files to compare.");
    const tooFew = [checked(), !!find(".pd-compare")];
    await toggle(".env.local");
    await click(toolButton("Compare Files"));
    await waitFor(() => find(".pd-compare tbody tr"));
    const table = find(".pd-compare");
    const header = Array.from(table.querySelectorAll("thead th")).map((th) => th.textContent);
    const rows = Array.from(table.querySelectorAll("tbody tr")).map((tr) =>
      Array.from(tr.querySelectorAll("td")).map((td) => td.textContent));
    // Every chip, cells and row status alike, in the tone of its status, never of its text.
    const tone = (span) => ["tone-danger", "tone-grey", "tone-primary", "tone-faint"].find((c) => span.classList.contains(c));
    const tones = Array.from(table.querySelectorAll("tbody tr")).map((tr) =>
      Array.from(tr.querySelectorAll("td span")).map(tone).join(" "));
    const html = document.documentElement.outerHTML;
    return [defaults, tooFew, toolError(), header, rows, tones,
            [...SECRETS, "postgres://other@db/x", "local-only-99"].filter((s) => html.includes(s))];
  )JS"),
      R"([[".env.example",".env",".env.local"],[[".env"],false],"",["Key",".env",".env.local","Status"],)"
      R"([["API_KEY","********","********","same"],["DB_URL","********","********","different"],)"
      R"(["EMPTY_ONE","empty","missing","missing"],["ONLY_LOCAL","missing","********","missing"],)"
      R"(["SMTP_PASS","missing","********","missing"]],)"
      R"(["tone-primary tone-primary tone-primary","tone-primary tone-primary tone-danger",)"
      R"("tone-grey tone-danger tone-danger","tone-danger tone-primary tone-danger","tone-danger tone-grey tone-danger"],[]])");

  // At most four files: a fifth box stays unchecked until one is unchecked. Changing the selection
  // keeps the shown comparison; closing and opening the tool again forgets it.
  EXPECT_EQ(
      tools(R"JS(
    const box = (path) => all(".pd-check").find((l) => l.textContent.trim() === path).querySelector("input");
    const checked = () => all(".pd-check").filter((l) => l.querySelector("input").checked).map((l) => l.textContent.trim());
    const clickBox = async (path) => { box(path).click(); await sleep(0); await sleep(0); };
    for (const path of [".env.example", ".env.test", ".env.staging"]) await clickBox(path);
    const capped = [checked(), !!find(".pd-compare")];
    await clickBox(".env.test");
    await clickBox(".env.staging");
    const swapped = checked();
    // "Compare" at once after "Cancel", before the closed dialog's close event arrives: the tool
    // opened again must stay open when that event comes.
    const dialog = find(".pd-tools[open]");
    const reopened = new Promise((resolve) => new MutationObserver((_, observer) => {
      if (dialog.open) return;
      observer.disconnect();
      find(".pd-dashboard button", "Compare").click();
      resolve();
    }).observe(dialog, { attributes: true, attributeFilter: ["open"] }));
    await click(toolButton("Cancel"));
    await reopened;
    await waitEl("h2", "Compare Env Files");
    await sleep(300);
    return [capped, swapped, checked().length, !!find(".pd-compare"), !!find(".pd-tools[open] h2")];
  )JS"),
      R"([[[".env.example",".env",".env.local",".env.test"],true],[".env.example",".env",".env.local",".env.staging"],3,false,true])");
}

TEST_F(UiToolsTest, TheIssuesPanelListsEmptyAndPlaceholderValuesAndAFindingLeadsToItsFileAndKey) {
  std::filesystem::remove(root_.path() / "shop-api/.env.example");
  root_.write("shop-api/.env", env_text() + "STRIPE_KEY=changeme\n");
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  EXPECT_EQ(
      tools(R"JS(
    const issue = (message) => all(".pd-issue").find((b) => b.querySelector(".pd-issue-message").textContent === message);
    const issues = () => all(".pd-issue").map((b) => [b.querySelector(".pd-issue-message").textContent,
      b.querySelector(".pd-issue-place").textContent, b.lastElementChild.textContent]);
    await click(treeFile(".env.local"));
    await waitFor(() => activeFile() === ".env.local");
    const listed = [find(".pd-issues-head .chip").textContent, issues()];
    const steps = [];
    await click(issue("STRIPE_KEY looks like a placeholder in .env"));
    await waitFor(() => activeFile() === ".env" && keyNames().length === 1);
    steps.push([find(".pd-filter-input").value, keyNames(), keyRow("STRIPE_KEY").querySelector(".pd-status").textContent]);
    await click(issue("EMPTY_ONE is empty in .env"));
    await waitFor(() => keyNames()[0] === "EMPTY_ONE");
    steps.push([find(".pd-filter-input").value, keyNames(), keyRow("EMPTY_ONE").querySelector(".pd-status").textContent]);
    // A git finding has no key: it selects its file and leaves the filter.
    await click(issue(".env.local is not covered by .gitignore"));
    await waitFor(() => activeFile() === ".env.local");
    steps.push([find(".pd-filter-input").value, keyNames()]);
    return [listed, steps];
  )JS"),
      R"([["4",[[".env is not covered by .gitignore",".env","warning"],[".env.local is not covered by .gitignore",".env.local","warning"],)"
      R"(["EMPTY_ONE is empty in .env",".env / EMPTY_ONE","warning"],)"
      R"(["STRIPE_KEY looks like a placeholder in .env",".env / STRIPE_KEY","warning"]]],)"
      R"([["STRIPE_KEY",["STRIPE_KEY"],"placeholder"],["EMPTY_ONE",["EMPTY_ONE"],"empty"],["EMPTY_ONE",[]]]])");
}

TEST_F(UiToolsTest, AnEnvFileTrackedByGitShowsAsAnErrorFindingInTheDangerTone) {
  std::filesystem::remove(root_.path() / "shop-api/.env.example");
  std::filesystem::remove(root_.path() / "shop-api/.env.local");
  ASSERT_NO_FATAL_FAILURE(commit_env_to_git());
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  EXPECT_EQ(tools(R"JS(
    const rows = all(".pd-issue").map((b) => [b.querySelector(".pd-issue-message").textContent,
      b.querySelector(".pd-issue-place").textContent, b.lastElementChild.textContent,
      ["tone-danger", "tone-grey", "tone-faint"].find((c) => b.lastElementChild.classList.contains(c))]);
    return [find(".pd-issues-head .chip").textContent, rows];
  )JS"),
            R"(["3",[[".env appears to be tracked by git",".env","error","tone-danger"],)"
            R"([".env is not covered by .gitignore",".env","warning","tone-grey"],)"
            R"(["EMPTY_ONE is empty in .env",".env / EMPTY_ONE","warning","tone-grey"]]])");
}

// Escape ends the innermost dialog only: the confirmation first, leaving the tools dialog as it was,
// then the tools dialog, as its Cancel does (where the focus goes then: KeyboardEdgesTest).
TEST_F(UiToolsTest, EscapeCancelsTheConfirmationFirstAndThenClosesTheToolsDialog) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  EXPECT_EQ(tools(R"JS(
    await openTool("File Actions", "Create From Existing");
    type(field("New env file path"), ".env.kept");
    await click(toolButton("Review"));
    await waitFor(() => find(".confirm-dialog[open]"));
    window.__escapes = 0;
    document.addEventListener("keydown", (e) => { if (e.key === "Escape") window.__escapes++; }, true);
    return document.activeElement.textContent;
  )JS"),
            R"("Cancel")");
  press_escape(GTK_WIDGET(view()));
  const char* state = R"JS(
    await waitFor(() => window.__escapes > 0 && !find(".confirm-dialog[open]"));
    return [!!find(".confirm-dialog[open]"), find(".pd-tools[open] h2")?.textContent ?? null, field("New env file path")?.value ?? null];
  )JS";
  EXPECT_EQ(tools(state), R"([false,"Create From Existing",".env.kept"])");
  press_escape(GTK_WIDGET(view()));
  EXPECT_EQ(tools(R"JS(
    await waitFor(() => window.__escapes === 2);
    await waitFor(() => !find("dialog[open]"));
    return [!!find(".pd-tools[open]"), !!find(".confirm-dialog[open]")];
  )JS"),
            "[false,false]");
  EXPECT_FALSE(exists(".env.kept"));
}

}  // namespace
}  // namespace mirovan::testing
