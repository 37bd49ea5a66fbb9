// The fixture of the UI flow tests: a real project folder on disk, the real window, and page-side
// helpers (waits, clicks, typing, key-table and tree lookups) put in front of every page script.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/gtk/window_harness.hpp"
#include "platform/git_runner.hpp"
#include "shared/json_writer.hpp"
#include "support/page_helpers.hpp"

namespace mirovan::testing {

// Page-side helpers put in front of every script: the shared lookups, then waits, clicks and the
// key table's and tree's lookups. Every wait polls a condition and fails with the page's visible
// text, so a broken flow says where it stopped.
inline const std::string kPageHelpers = std::string(kPageBasics) + R"JS(
// Waits until `what` holds: a function returning something truthy, or a text shown on the page.
async function waitFor(what, ms = 30000) {
  const probe = typeof what === "function" ? what : () => pageText().includes(what);
  const end = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) {
      throw new Error("timed out waiting for " + (typeof what === "function" ? what.toString() : JSON.stringify(what)) +
        "\n--- page text ---\n" + pageText());
    }
    await sleep(25);
  }
}
const waitEl = (selector, text, ms) => waitFor(() => find(selector, text), ms);
// A click as soon as the element is enabled (the page re-renders after each change).
async function click(el) {
  if (!el) throw new Error("nothing to click\n--- page text ---\n" + pageText());
  await waitFor(() => !el.disabled);
  el.click();
}
// The key table's row of `key`, or null.
const keyRow = (key) => Array.from(document.querySelectorAll("tr[data-entry-id]"))
  .find((tr) => tr.querySelector(".pd-key")?.textContent === key) ?? null;
// The button of `key`'s row whose text is `text`.
const rowButton = (key, text) => Array.from(keyRow(key)?.querySelectorAll("button") ?? []).find((b) => b.textContent.trim() === text) ?? null;
const keyNames = () => Array.from(document.querySelectorAll("tr[data-entry-id] .pd-key")).map((td) => td.textContent);
const activeFile = () => find(".pd-active-path")?.textContent ?? null;
const noticeText = () => find(".notice-text")?.textContent ?? "";
// The env-file tree's button of the file named `name`, or null.
const treeFile = (name) => all(".pd-tree-file").find((b) => b.querySelector(".pd-tree-file-name")?.textContent === name) ?? null;
)JS";

inline constexpr const char* kPassphrase = "correct horse battery";

// Values of the fixture's env files; none of them may reach the page unless revealed.
inline constexpr const char* kApiKey = "sk-live-4f9a2c77";
inline constexpr const char* kDbUrl = "postgres://shop:hunter22@db/shop";
inline constexpr const char* kDebug = "local-debug-7781";

// The secrets as a JS array, for "not on the page" checks.
inline std::string secrets_js() {
  return std::string("[") + json_string(kApiKey) + ", " + json_string(kDbUrl) + ", " + json_string(kDebug) + "]";
}

class UiFlowTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    root_.write("shop-api/.env", env_text());
    root_.write("shop-api/.env.example", "API_KEY=\nDB_URL=\n");
    root_.write("shop-api/.env.local", std::string("DEBUG=") + kDebug + "\n");
  }

  static std::string env_text() { return std::string("API_KEY=") + kApiKey + "\nDB_URL=" + kDbUrl + "\nEMPTY_ONE=\n"; }

  // Runs `body` in the page after the helpers.
  std::string page(const std::string& body, double limit_seconds = 60) {
    return run_js(
        kPageHelpers + "const PASS = " + json_string(kPassphrase) + ";\nconst SECRETS = " + secrets_js() + ";\n" + body,
        limit_seconds);
  }
  std::string project_dir() const { return (root_.path() / "shop-api").string(); }
  std::string read_env() const { return root_.read("shop-api/.env"); }

  // Drops `path` on the page the way the shell reports a window drop: a drag enters, then the
  // drop. The page subscribes to drops only once its start-up call has answered, so the enter is
  // repeated until the drop overlay shows that the page listens.
  static std::string drop_js(const std::string& path) {
    const std::string paths = "[" + json_string(path) + "]";
    return "for (let i = 0; !pageText().includes('Drop project folder or .env file'); i++) {\n"
           "  if (i > 400) throw new Error('the page never took the drag\\n' + pageText());\n"
           "  mv.__emit('mirovan://drag-enter', {paths: " +
           paths +
           ", position: {x: 10, y: 10}});\n"
           "  await sleep(50);\n"
           "}\n"
           "mv.__emit('mirovan://drag-drop', {paths: " +
           paths + ", position: {x: 10, y: 10}});\n";
  }

  // Creates the workspace from the landing screen with the fixture project and waits for its
  // dashboard, with .env as the active env file.
  void create_workspace() {
    ASSERT_EQ(page(drop_js(project_dir()) + R"JS(
      await waitEl("h2", "Create encrypted workspace");
    )JS" + std::string(kFinishCreateWorkspace)),
              "true");
  }

  // Fills in the open create-workspace dialog and opens the project's .env.
  static constexpr const char* kFinishCreateWorkspace = R"JS(
      const [pass, confirm] = all("dialog input[type=password]");
      type(pass, PASS);
      type(confirm, PASS);
      await click(find("dialog button", "Import and Encrypt Workspace"));
      await waitFor("Workspace encrypted and project imported.");
      await click(await waitFor(() => treeFile(".env")));
      await waitFor(() => activeFile() === ".env" && keyRow("API_KEY"));
      return true;
  )JS";

  // Makes the project folder a git repository whose first commit tracks its .env.
  void commit_env_to_git() {
    const std::string dir = project_dir();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"init", "-q", "."},
             {"add", ".env"},
             {"-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "-q", "-m", "initial"}}) {
      const GitRun run = run_git(dir, args);
      ASSERT_EQ(run.outcome, GitRun::Outcome::Exited) << args[0];
      ASSERT_EQ(run.exit_status, 0) << args[0];
    }
  }

  TempDir root_;
};

}  // namespace mirovan::testing
