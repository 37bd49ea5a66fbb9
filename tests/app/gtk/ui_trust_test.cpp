// What the user must see is never hidden and never stale: errors raised while a dialog is open,
// values after a change on disk, the findings that matter most and the project being opened.
#include <filesystem>
#include <string>
#include <vector>

#include "app/gtk/ui_flow_fixture.hpp"
#include "shared/hash.hpp"

namespace mirovan::testing {
namespace {

// What lies at the centre of the notice shown over the open dialog, and of its dismiss button.
constexpr const char* kNoticeHelpers = R"JS(
const hitsAtCentre = (el) => {
  const box = el.getBoundingClientRect();
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return !!hit && el.contains(hit);
};
async function noticeOverDialog(text) {
  const notice = await waitFor(() => all(".notice-float").find((el) => el.textContent === text));
  const dismiss = notice.querySelector("button");
  return [notice.getAttribute("role"), !!notice.closest("dialog[open]"), hitsAtCentre(notice), hitsAtCentre(dismiss)];
}
)JS";

class UiTrustTest : public UiFlowTest {
 protected:
  std::string trust(const std::string& body, double limit_seconds = 60) {
    return page(std::string(kNoticeHelpers) + body, limit_seconds);
  }
};

TEST_F(UiTrustTest, AnErrorWhileADialogIsOpenIsAnAlertAboveTheBackdropThatTheUserCanReachAndDismiss) {
  // A blank passphrase in the create-workspace dialog: the core refuses it and the dialog stays.
  EXPECT_EQ(trust(drop_js(project_dir()) + R"JS(
    await waitEl("h2", "Create encrypted workspace");
    const [pass, confirm] = all("dialog input[type=password]");
    type(pass, "        ");
    type(confirm, "        ");
    await click(find("dialog button", "Import and Encrypt Workspace"));
    const seen = await noticeOverDialog("passphrase is required to encrypt imported secrets");
    const notice = find(".notice-float");
    notice.querySelector("button").click();
    await waitFor(() => !find(".notice-float"));
    return [seen, !!find("dialog[open] h2")];
  )JS"),
            R"([["alert",true,true,true],true])");

  ASSERT_EQ(trust(kFinishCreateWorkspace), "true");

  // A key that the file already has: the confirmation stays open and the core's text shows over it.
  EXPECT_EQ(trust(R"JS(
    await click(find(".pd-add-bar"));
    type(await waitFor(() => find("input[placeholder=KEY_NAME]")), "API_KEY");
    type(find(".pd-add-row input[placeholder=value]"), "again");
    await click(Array.from(find(".pd-add-row").querySelectorAll("button")).find((b) => b.textContent === "Save"));
    await waitEl("h2", "Add Environment Key");
    await click(find("dialog[open] button", "Add Key & Sync"));
    const notice = await waitFor(() => find(".notice-float.notice-error"));
    const seen = await noticeOverDialog(notice.textContent);
    return [seen, !!find(".confirm-dialog[open]"), notice.textContent.length > 0];
  )JS"),
            R"([["alert",true,true,true],true,true])");
  EXPECT_EQ(read_env(), env_text());

  // The file tools dialog with its confirmation on top: the core's refusal shows over both.
  root_.write("shop-api/node_modules/.env", "VENDORED=1\n");
  EXPECT_EQ(trust(R"JS(
    await click(find("dialog[open] button", "Cancel"));
    await waitFor(() => !find("dialog[open]"));
    await click(find(".pd-dashboard button", "File Actions"));
    await waitEl("h2", "Create From Existing");
    const path = all("dialog[open] label.field").find((el) => el.textContent.includes("New env file path")).querySelector("input");
    type(path, "node_modules/.env");
    await click(find(".pd-tools button", "Review"));
    await waitFor(() => find(".confirm-dialog[open]"));
    await click(find(".confirm-dialog button", "Apply"));
    const seen = await noticeOverDialog("node_modules/.env already exists; choose a new env file path");
    return [seen, !!find(".notice-float").closest(".confirm-dialog"), !!find(".pd-tools[open]")];
  )JS"),
            R"([["alert",true,true,true],true,true])");
}

TEST_F(UiTrustTest, ARevealedValueGoesWhenItsFileChangesOnDiskAndEditStartsFromTheFilesValue) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  EXPECT_EQ(trust(R"JS(
    await click(keyRow("API_KEY").querySelector("[data-tip='Reveal temporarily']"));
    return (await waitFor(() => keyRow("API_KEY").querySelector(".pd-revealed"))).textContent;
  )JS"),
            json_string(kApiKey));
  // Someone rotates the key and changes another line; the folder watcher tells the page.
  const std::string rotated = "sk-live-rotated-0042";
  root_.write("shop-api/.env", "API_KEY=" + rotated + "\nDB_URL=" + kDbUrl + "\nEMPTY_ONE=set-outside\n");
  EXPECT_EQ(trust(R"JS(
    await waitFor("Project files changed on disk — reloaded.");
    await waitFor(() => !keyRow("API_KEY").querySelector(".pd-revealed"));
    const shown = [keyRow("API_KEY").querySelector(".pd-masked").textContent, pageText().includes(SECRETS[0])];
    await click(rowButton("API_KEY", "Edit"));
    const box = await waitFor(() => keyRow("API_KEY").querySelector("input"));
    const fetched = box.value;
    type(box, "typed-by-user");
    await click(rowButton("API_KEY", "Save"));
    await waitEl("h2", "Save Key Changes");
    await click(find("dialog[open] button", "Save & Sync"));
    await waitFor("Value encrypted and saved.");
    return [shown, fetched];
  )JS"),
            "[[\"********\",false]," + json_string(rotated) + "]");
  EXPECT_EQ(read_env(), std::string("API_KEY=typed-by-user\nDB_URL=") + kDbUrl + "\nEMPTY_ONE=set-outside\n");
}

// A file that a reader misreads because of one line: the refusal of an edit elsewhere names that
// line in the notice over the open confirmation, whole and as the core gives it, and the file is
// unchanged; the edit of that line, which mends the file, is taken.
TEST_F(UiTrustTest, ARefusalCausedByAnotherLineShowsThatLineAndTheEditThatMendsItIsTaken) {
  const std::string broken = std::string("API_KEY=") + kApiKey + "\nTYPO='unclosed\nB=2\nNAME=O'Brien\n";
  root_.write("shop-api/.env", broken);
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  const std::string refusal =
      "env file cannot be written: unquoted or in double quotes, line 2 (TYPO) opens a \"'\" that no later line "
      "closes (line 4 (NAME) has one with more after it), so python-dotenv reads no key from line 2 to line 4; in "
      "single quotes, line 2 (TYPO) opens a \"'\" that no later line closes (line 3 (B) has one with more after "
      "it), so python-dotenv would read no key from line 2 to line 3";
  EXPECT_EQ(trust(R"JS(
    await click(rowButton("B", "Edit"));
    type(await waitFor(() => keyRow("B").querySelector("input")), "3");
    await click(rowButton("B", "Save"));
    await waitEl("h2", "Save Key Changes");
    await click(find("dialog[open] button", "Save & Sync"));
    const notice = await waitFor(() => find(".notice-float.notice-error"));
    const seen = await noticeOverDialog(notice.textContent);
    const text = notice.querySelector(".notice-text");
    const whole = text.scrollWidth <= text.clientWidth && text.scrollHeight <= text.clientHeight;
    const box = text.getBoundingClientRect();
    const inWindow = box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
    return [text.textContent, seen, whole, inWindow, !!find(".confirm-dialog[open]")];
  )JS"),
            "[" + json_string(refusal) + R"(,["alert",true,true,true],true,true,true])");
  EXPECT_EQ(read_env(), broken);

  EXPECT_EQ(trust(R"JS(
    await click(find("dialog[open] button", "Cancel"));
    await waitFor(() => !find("dialog[open]"));
    await click(rowButton("B", "Cancel"));
    await click(rowButton("TYPO", "Edit"));
    type(await waitFor(() => keyRow("TYPO").querySelector("input")), "closed");
    await click(rowButton("TYPO", "Save"));
    await waitEl("h2", "Save Key Changes");
    await click(find("dialog[open] button", "Save & Sync"));
    await waitFor("Value encrypted and saved.");
    return !!find(".notice-error");
  )JS"),
            "false");
  EXPECT_EQ(read_env(), std::string("API_KEY=") + kApiKey + "\nTYPO=closed\nB=2\nNAME=O'Brien\n");
}

// Ten empty values give more warnings than the panel lists; the tracked file's error still shows first.
TEST_F(UiTrustTest, ATrackedEnvFileIsListedFirstAmongMoreFindingsThanThePanelShows) {
  std::filesystem::remove(root_.path() / "shop-api/.env.example");
  std::filesystem::remove(root_.path() / "shop-api/.env.local");
  std::string text = env_text();
  for (int i = 0; i < 10; ++i) text += "UNSET_" + std::to_string(i) + "=\n";
  root_.write("shop-api/.env", text);
  ASSERT_NO_FATAL_FAILURE(commit_env_to_git());
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  EXPECT_EQ(trust(R"JS(
    const rows = all(".pd-issue").map((b) => [b.querySelector(".pd-issue-message").textContent, b.lastElementChild.textContent]);
    return [find(".pd-issues-head .chip").textContent, rows.length, rows[0], rows.slice(1).every((row) => row[1] === "warning")];
  )JS"),
            R"(["13",8,[".env appears to be tracked by git","error"],true])");
}

// The header names the project the user opened, not the one whose detail was loaded last.
TEST_F(UiTrustTest, TheHeaderShowsTheSelectedProjectWhenItsDetailFailsToLoad) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  TempDir other;
  other.write("billing/.env", "STRIPE_KEY=sk-billing-1\n");
  const std::string billing = std::filesystem::canonical(other.path() / "billing").string();
  EXPECT_EQ(trust(drop_js(billing) + R"JS(
    await waitFor("Project imported and encrypted.");
    const row = (name) => all(".project-row").find((r) => r.querySelector(".project-name").textContent === name);
    await waitFor(() => find(".frame-title")?.textContent === "billing" && keyRow("STRIPE_KEY"));
    await click(row("shop-api").querySelector(".project-row-main"));
    await waitFor(() => find(".frame-title").textContent === "shop-api" && keyRow("API_KEY"));
    // The project goes behind the page's back; choosing it then fails to load its detail.
    const id = (await mv.invoke("list_projects")).find((p) => p.name === "billing").id;
    await mv.invoke("delete_project", { projectId: id });
    await click(row("billing").querySelector(".project-row-main"));
    await waitFor("not found: project");
    return [find(".frame-title").textContent, find(".frame-path").textContent];
  )JS"),
            "[\"billing\"," + json_string(billing) + "]");
}

// A second project beside the fixture's, imported by a drop and opened.
class TwoProjectsTest : public UiTrustTest {
 protected:
  void import_billing() {
    other_.write("billing/.env", "STRIPE_KEY=sk-billing-1\n");
    ASSERT_EQ(trust(drop_js(billing()) + R"JS(
      await waitFor("Project imported and encrypted.");
      await waitFor(() => find(".frame-title").textContent === "billing" && keyRow("STRIPE_KEY"));
      return true;
    )JS"),
              "true");
  }
  std::string billing() const { return std::filesystem::canonical(other_.path() / "billing").string(); }
  // Page helpers: the sidebar row of a project, and opening it until its table shows `key`.
  static constexpr const char* kProjects = R"JS(
    const projectRow = (name) => all(".project-row").find((r) => r.querySelector(".project-name").textContent === name);
    async function openProject(name, key) {
      await click(projectRow(name).querySelector(".project-row-main"));
      await waitFor(() => find(".frame-title").textContent === name && keyRow(key));
    }
  )JS";

  TempDir other_;
};

// Typed into the unlock screen and left there while a drop's dialog unlocked the workspace, a
// passphrase is gone when the workspace is locked again; so is one the unlock screen used.
TEST_F(TwoProjectsTest, NoPassphraseIsLeftInAFieldAfterAnUnlockAndTheNextLock) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  other_.write("billing/.env", "STRIPE_KEY=sk-billing-1\n");
  EXPECT_EQ(trust(R"JS(
    const unlockField = () => find(".unlock-card input[type=password]");
    const lockedFields = () => [unlockField().value, find("button", "Unlock workspace").disabled];
    async function lockNow() {
      await click(find("[data-tip='Lock workspace']"));
      await waitEl("button", "Unlock workspace");
    }
    await lockNow();
    type(unlockField(), PASS);
    )JS" + drop_js(billing()) +
                  R"JS(
    await waitEl("h2", "Create encrypted workspace");
    const [pass, confirm] = all("dialog input[type=password]");
    type(pass, PASS);
    type(confirm, PASS);
    await click(find("dialog button", "Import and Encrypt Workspace"));
    await waitFor(() => keyRow("STRIPE_KEY"));
    await lockNow();
    const afterDialog = lockedFields();
    type(unlockField(), PASS);
    await click(find("button", "Unlock workspace"));
    await waitFor(() => find("[data-tip='Lock workspace']"));
    await lockNow();
    const afterUnlock = lockedFields();
    )JS" + drop_js(billing()) +
                  R"JS(
    await waitEl("h2", "Create encrypted workspace");
    return [afterDialog, afterUnlock, all("dialog input[type=password]").map((input) => input.value)];
  )JS"),
            R"([["",true],["",true],["",""]])");
}

// A confirmation asked in one project never carries over to the next: a drop that opens another
// project closes it, and only the new project's rows show under its name.
TEST_F(TwoProjectsTest, ADropThatOpensAnotherProjectWhileAConfirmationIsOpenShowsOnlyThatProject) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  const std::string ask_add = R"JS(
    await click(find(".pd-add-bar"));
    type(await waitFor(() => find("input[placeholder=KEY_NAME]")), "LATE_KEY");
    type(find(".pd-add-row input[placeholder=value]"), "late");
    await click(Array.from(find(".pd-add-row").querySelectorAll("button")).find((b) => b.textContent === "Save"));
    await waitEl("h2", "Add Environment Key");
  )JS";
  other_.write("billing/.env", "STRIPE_KEY=sk-billing-1\n");
  EXPECT_EQ(trust(ask_add + drop_js(billing()) + R"JS(
    await waitFor("Project imported and encrypted.");
    await waitFor(() => find(".frame-title").textContent === "billing" && keyRow("STRIPE_KEY"));
    return [keyNames(), all("dialog[open]").length, find(".pd-sync").textContent];
  )JS"),
            R"([["STRIPE_KEY"],0,"Synced"])");
  EXPECT_EQ(read_env(), env_text());

  // Confirmed just as a drop comes: whichever the core answers first, the table under a project's
  // name holds that project's keys, and the first project's table matches its file.
  const std::string shown = trust(std::string(kProjects) + "await openProject('shop-api', 'API_KEY');\n" + ask_add +
                                  R"JS(
    find("dialog[open] button", "Add Key & Sync").click();
    mv.__emit("mirovan://drag-drop", { paths: [)JS" +
                                  json_string(billing()) + R"JS(], position: { x: 10, y: 10 } });
    await waitFor("Project already imported.");
    await waitFor(() => find(".frame-title").textContent === "billing" && keyRow("STRIPE_KEY"));
    const billingRows = [keyNames(), all("dialog[open]").length];
    await openProject("shop-api", "API_KEY");
    await click(treeFile(".env"));
    await waitFor(() => activeFile() === ".env");
    return [billingRows, keyNames()];
  )JS");
  const bool written = read_env() != env_text();
  EXPECT_EQ(shown, std::string(R"([[["STRIPE_KEY"],0],["API_KEY","DB_URL","EMPTY_ONE")") +
                       (written ? R"(,"LATE_KEY"]])" : "]]"));
}

// While the next project's detail loads, the table still drawn for the one before starts nothing,
// and nothing of it is revealed or edited when that project opens again.
TEST_F(TwoProjectsTest, TheTableShownBeforeAnotherProjectLoadsRevealsAndEditsNothing) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_NO_FATAL_FAILURE(import_billing());
  EXPECT_EQ(trust(std::string(kProjects) + R"JS(
    await openProject("shop-api", "API_KEY");
    await click(treeFile(".env"));
    await waitFor(() => activeFile() === ".env" && keyRow("DB_URL"));
    const reveal = keyRow("API_KEY").querySelector("[data-tip='Reveal temporarily']");
    const edit = rowButton("DB_URL", "Edit");
    projectRow("billing").querySelector(".project-row-main").click();
    reveal.click();
    edit.click();
    await waitFor(() => find(".frame-title").textContent === "billing" && keyRow("STRIPE_KEY"));
    const whileBilling = [SECRETS.filter((s) => pageText().includes(s)), all(".pd-inline-input").length];
    await openProject("shop-api", "API_KEY");
    await click(treeFile(".env"));
    await waitFor(() => activeFile() === ".env" && keyRow("DB_URL"));
    return [whileBilling, all(".pd-revealed").length, all(".pd-inline-input").length, SECRETS.filter((s) => pageText().includes(s))];
  )JS"),
            R"([[[],0],0,0,[]])");
}

// A project whose file changed while another was open opens with the file as it is now: its
// first paint already has the new key, and its header the new hash, never the old one.
TEST_F(TwoProjectsTest, AProjectChangedOnDiskWhileClosedOpensWithWhatIsOnDisk) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_NO_FATAL_FAILURE(import_billing());
  const std::string rotated = std::string("API_KEY=sk-live-rotated-7\nDB_URL=") + kDbUrl + "\nEMPTY_ONE=\nADDED=1\n";
  root_.write("shop-api/.env", rotated);
  EXPECT_EQ(trust(std::string(kProjects) + R"JS(
    // Every text the .env tree row and the key card's header show from the click on.
    const seen = new Set();
    const note = () => {
      const row = treeFile(".env");
      if (row) seen.add(row.textContent);
      const meta = find(".pd-keys-meta");
      if (meta) seen.add(activeFile() + " " + meta.textContent);
    };
    const observer = new MutationObserver(note);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    await openProject("shop-api", "API_KEY");
    await click(treeFile(".env"));
    await waitFor(() => activeFile() === ".env" && keyRow("ADDED"));
    note();
    observer.disconnect();
    await click(keyRow("API_KEY").querySelector("[data-tip='Reveal temporarily']"));
    const value = (await waitFor(() => keyRow("API_KEY").querySelector(".pd-revealed"))).textContent;
    return [Array.from(seen).filter((text) => !text.startsWith(".env.")).sort(), value, find(".pd-sync").textContent];
  )JS"),
            "[[\".env 4 Keys • Hash: " + sha256_hex(rotated).substr(0, 10) +
                "\",\".env4 keysDEFAULT\"],\"sk-live-rotated-7\",\"Synced\"]");
}

// The issues chip and the sidebar's counts follow each detail: after the page's own add (whose
// rescan counts findings anew) and after an outside change.
TEST_F(UiTrustTest, TheCountsFollowThePagesOwnWritesAndOutsideChanges) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  const std::string counts = R"JS(
    const projectId = () => mv.invoke("list_projects").then((list) => list[0].id);
    async function coreFindings() {
      const id = await projectId();
      return (await mv.invoke("run_health_check", { projectId: id })).length +
             (await mv.invoke("run_git_safety_check", { projectId: id })).length;
    }
    const chip = () => Number(find(".pd-issues-head .chip").textContent);
    const summary = () => all(".pd-summary-count strong").map((el) => el.textContent);
    const sidebar = () => find(".project-row .project-counts").textContent;
    // Waits until the chip shows the core's count of findings, once it is no longer `before`.
    async function chipFollows(before) {
      for (let i = 0; i < 600; i++) {
        const core = await coreFindings();
        if (core !== before && chip() === core) return true;
        await sleep(50);
      }
      throw new Error("the chip shows " + chip() + ", the core counts " + (await coreFindings()));
    }
  )JS";
  EXPECT_EQ(trust(counts + R"JS(
    const before = chip();
    await click(find(".pd-add-bar"));
    type(await waitFor(() => find("input[placeholder=KEY_NAME]")), "UNSET_TOKEN");
    await click(Array.from(find(".pd-add-row").querySelectorAll("button")).find((b) => b.textContent === "Save"));
    await waitEl("h2", "Add Environment Key");
    await click(find("dialog[open] button", "Add Key & Sync"));
    await waitFor(() => keyRow("UNSET_TOKEN"));
    await chipFollows(before);
    const [files, keys] = summary();
    return [chip() > before, sidebar() === `${files} files, ${keys} keys`];
  )JS"),
            "[true,true]");

  root_.write("shop-api/.env.local", std::string("DEBUG=") + kDebug + "\nMORE=1\nEVEN_MORE=\n");
  EXPECT_EQ(trust(counts + R"JS(
    await waitFor("Project files changed on disk — reloaded.");
    await chipFollows(-1);
    const [files, keys] = summary();
    return [sidebar() === `${files} files, ${keys} keys`, keys];
  )JS"),
            R"([true,"9"])");
}

// A change to another file leaves an open edit as it was; a change to the edited file ends it and
// takes its value off the screen; a value fetched for an edit that is cancelled counts down.
TEST_F(UiTrustTest, AnOutsideChangeEndsOnlyTheEditOfTheFileThatChanged) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  EXPECT_EQ(trust(R"JS(
    await click(rowButton("API_KEY", "Edit"));
    const box = await waitFor(() => keyRow("API_KEY").querySelector("input"));
    type(box, "typed-by-user");
    return true;
  )JS"),
            "true");
  root_.write("shop-api/.env.local", "DEBUG=changed-outside\n");
  EXPECT_EQ(trust(R"JS(
    await waitFor("Project files changed on disk — reloaded.");
    return [keyRow("API_KEY").querySelector("input")?.value ?? null, find(".notice-error")];
  )JS"),
            R"(["typed-by-user",null])");

  root_.write("shop-api/.env", std::string("API_KEY=sk-live-rotated-8\nDB_URL=") + kDbUrl + "\nEMPTY_ONE=\n");
  EXPECT_EQ(trust(R"JS(
    await waitFor("External change detected while editing. Local edit reset to latest file content.");
    const ended = [all(".pd-inline-input").length, all(".pd-revealed").length, pageText().includes("typed-by-user"),
                   SECRETS.filter((s) => pageText().includes(s))];
    await click(rowButton("DB_URL", "Edit"));
    await waitFor(() => keyRow("DB_URL").querySelector("input"));
    await click(rowButton("DB_URL", "Cancel"));
    const chip = await waitFor(() => keyRow("DB_URL").querySelector(".pd-countdown"));
    return [ended, keyRow("DB_URL").querySelector(".pd-revealed").textContent === SECRETS[1], chip.textContent];
  )JS"),
            R"([[0,0,false,[]],true,"Auto-hides in 12s"])");
}

// A value pasted into the key box with its name ("KEY=scheme://user:password@host") is no key
// name: the page says so under the row, naming only the key-like start, and asks nothing; the
// core, asked all the same, names no more either. No part of the value is in the page's text,
// an attribute, or the core's reply.
TEST_F(UiTrustTest, AValuePastedIntoTheKeyBoxIsRefusedUnderTheRowAndNeverPrintedByThePageOrTheCore) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  EXPECT_EQ(
      trust(R"JS(
    const pasted = "KEY=scheme://user:password@host";
    const parts = ["scheme://", "user:password", "password", "@host"];
    // Every text node and every attribute value of the page, hidden ones included.
    const everything = () => {
      const texts = [document.body.textContent];
      for (const el of document.querySelectorAll("*")) for (const a of el.attributes) texts.push(a.value);
      return texts.join("\n");
    };
    const printed = () => parts.filter((part) => everything().includes(part));
    await waitFor(() => noticeText() === "");
    await click(find(".pd-add-bar"));
    const keyBox = await waitFor(() => find("input[placeholder=KEY_NAME]"));
    type(keyBox, pasted);
    await sleep(100);
    keyBox.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    const error = await waitFor(() => find(".pd-add-error-row .field-error"));
    await sleep(300);
    const shown = [error.textContent, error.getAttribute("role"), keyBox.getAttribute("aria-invalid"),
                   keyBox.getAttribute("aria-describedby") === error.id, !!find("dialog[open]"), noticeText(),
                   printed()];
    // The Save button asks the same.
    await click(Array.from(find(".pd-add-row").querySelectorAll("button")).find((b) => b.textContent === "Save"));
    await sleep(300);
    const saved = [!!find("dialog[open]"), printed()];
    // The core, asked directly, names the key's start only.
    const envId = (await mv.invoke("get_project_detail", { projectId: (await mv.invoke("list_projects"))[0].id }))
      .env_files.find((f) => f.relative_path === ".env").id;
    let reply = "";
    try {
      await mv.invoke("add_env_entry", { request: { env_file_id: envId, key_name: pasted, value: "v" } });
    } catch (failure) {
      reply = String(failure);
    }
    // A key name typed in its place clears the line and asks as before.
    type(keyBox, "KEY");
    await waitFor(() => !find(".pd-add-error-row"));
    await click(Array.from(find(".pd-add-row").querySelectorAll("button")).find((b) => b.textContent === "Save"));
    await waitEl("h2", "Add Environment Key");
    const asked = find("dialog[open] .dialog-description").textContent;
    await click(find("dialog[open] button", "Cancel"));
    return [shown, saved, reply, parts.filter((part) => reply.includes(part)), asked, keyBox.hasAttribute("aria-invalid")];
  )JS"),
      R"([["A key name cannot contain \"=\". Put KEY in the key box and its value in the value box.","alert","true",)"
      R"(true,false,"",[]],[false,[]],"Invalid env key: KEY***",[],)"
      R"("Add key \"KEY\" to .env? This action will update the file on disk immediately.",false])");
  EXPECT_EQ(read_env(), env_text());
}

// The reorder confirmation is open when another program changes the file: the confirmation ends,
// a notice says why, the table and the file keep the outside change, and nothing says "Keys
// reordered.". Once a key moved outside, once a key added, and once with "Apply Order & Sync"
// pressed at the moment of the change, before the page has heard of it.
TEST_F(UiTrustTest, AReorderWaitingForItsConfirmationEndsWhenItsFileChangesOnDiskAndNothingIsMoved) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  const std::string ended = "External change detected. The reorder was not applied.";
  // Picks EMPTY_ONE up with the keyboard and moves it to the top; the confirmation opens. Every
  // notice shown from now on is kept in `seenNotices`.
  const std::string pick_up = R"JS(
    if (!window.seenNotices) {
      window.seenNotices = [];
      new MutationObserver(() => {
        const text = noticeText();
        if (text && window.seenNotices[window.seenNotices.length - 1] !== text) window.seenNotices.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    }
    await waitFor(() => !find("dialog[open]"));
    const press = (el, key) => el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    const handle = keyRow("EMPTY_ONE").querySelector(".pd-handle");
    handle.focus();
    press(handle, " ");
    await waitFor(() => handle.getAttribute("aria-pressed") === "true");
    press(handle, "Home");
    await sleep(0);
    press(handle, "Enter");
    await waitEl("h2", "Reorder Environment Keys");
    return keyNames();
  )JS";
  const std::string settled = R"JS(
    await waitFor(() => noticeText() === )JS" +
                              json_string(ended) +
                              R"JS( && !find("dialog[open]"));
    return [keyNames(), window.seenNotices.includes("Keys reordered."), !!find(".notice-error")];
  )JS";
  struct Case {
    const char* change;
    std::string outside;
    bool apply_at_once;
    const char* keys;
  };
  const Case cases[] = {
      {"a key moved", std::string("DB_URL=") + kDbUrl + "\nAPI_KEY=" + kApiKey + "\nEMPTY_ONE=\n", false,
       R"(["DB_URL","API_KEY","EMPTY_ONE"])"},
      {"a key added", std::string("DB_URL=") + kDbUrl + "\nAPI_KEY=" + kApiKey + "\nEMPTY_ONE=\nADDED=1\n", false,
       R"(["DB_URL","API_KEY","EMPTY_ONE","ADDED"])"},
      {"confirmed at once", std::string("API_KEY=") + kApiKey + "\nEMPTY_ONE=\nDB_URL=" + kDbUrl + "\n", true,
       R"(["API_KEY","EMPTY_ONE","DB_URL"])"},
  };
  std::string before = R"(["API_KEY","DB_URL","EMPTY_ONE"])";
  for (const Case& c : cases) {
    ASSERT_EQ(trust(pick_up), before) << c.change;
    root_.write("shop-api/.env", c.outside);
    if (c.apply_at_once) {
      EXPECT_EQ(trust(R"JS(
        // Pressed at once: the core refuses the order whether or not it has rescanned the file.
        find("dialog[open] button", "Apply Order & Sync")?.click();
        return true;
      )JS"),
                "true");
    }
    EXPECT_EQ(trust(settled), std::string("[") + c.keys + ",false,true]") << c.change;
    EXPECT_EQ(read_env(), c.outside) << c.change;
    before = c.keys;
  }
  // Once the notice has gone, the table still shows the file as the other program left it.
  EXPECT_EQ(trust(R"JS(
    await waitFor(() => noticeText() === "");
    return [keyNames(), !!find("dialog[open]"), window.seenNotices.includes("Keys reordered.")];
  )JS"),
            std::string("[") + before + ",false,false]");
}

}  // namespace
}  // namespace mirovan::testing
