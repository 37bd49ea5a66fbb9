// End-to-end flows through the real page in the real window: the test clicks and types in the
// page's DOM, the page talks to the real core through the shell, and the test checks what the user
// sees and what lands on disk.
#include <filesystem>
#include <string>

#include "app/gtk/ui_flow_fixture.hpp"

namespace mirovan::testing {
namespace {

// The page keeps its state from one script to the next, but script variables do not last, so each
// script looks its elements up again. The submit button is followed through three states: disabled
// with 7 characters, still disabled with a long enough passphrase that differs from the "x" below
// it, and enabled once both agree. The sidebar's 6 keys are 2 from .env.example, 3 from .env and 1
// from .env.local.
TEST_F(UiFlowTest, ADroppedFolderOnTheFirstRunCreatesTheWorkspaceAndTheDashboardShowsOnlyMaskedValues) {
  // The page shows the path with symbolic links resolved, and a temporary folder may lie behind
  // one, so the expected text is resolved as well. The folder must exist by now, or canonical()
  // throws.
  const std::string canonical = std::filesystem::canonical(project_dir()).string();
  // The landing screen; a drag over the window shows the drop overlay until the drop.
  EXPECT_EQ(page(R"JS(
    await waitFor("Import a project to begin");
    const landing = [pageText().includes("Fast local env workspace for developers"), !!find("button", "Open Folder"),
                     !!find("button", "Open .env File"), all("dialog[open]").length];
    // The page listens for drags only once its start-up call has answered.
    for (let i = 0; !pageText().includes("Drop project folder or .env file"); i++) {
      if (i > 400) throw new Error("the page never took the drag");
      mv.__emit("mirovan://drag-enter", {paths: ["/x"], position: {x: 5, y: 5}});
      await sleep(50);
    }
    return landing;
  )JS"),
            "[true,true,true,0]");

  // The drop opens the create-workspace dialog on the prepared target, its passphrase field focused.
  EXPECT_EQ(
      page(drop_js(project_dir()) + R"JS(
    await waitEl("h2", "Create encrypted workspace");
    const dialog = find("dialog[open]");
    const [pass, confirm] = all("dialog input[type=password]");
    return [pageText().includes("Drop project folder or .env file"), dialog.innerText.includes("Project folder"),
            find("dialog .mono").textContent, document.activeElement === pass,
            pass.placeholder, confirm.placeholder];
  )JS"),
      std::string("[false,true,") + json_string(canonical) + R"(,true,"At least 8 characters","Re-enter passphrase"])");

  // The dialog's own checks hold the submit button back until both fields agree on 8 characters.
  EXPECT_EQ(page(R"JS(
    const [pass, confirm] = all("dialog input[type=password]");
    const submit = () => find("dialog button", "Import and Encrypt Workspace");
    const seen = [];
    type(confirm, "x");
    await waitFor("Passphrases do not match.");
    type(pass, "1234567");
    await waitFor("Passphrase must be at least 8 characters (currently 7).");
    seen.push(submit().disabled);
    type(pass, PASS);
    await waitFor(() => !pageText().includes("Passphrase must be at least"));
    seen.push(pageText().includes("Passphrases do not match."), submit().disabled);
    type(confirm, PASS);
    await waitFor(() => !pageText().includes("Passphrases do not match."));
    seen.push(submit().disabled);
    await click(submit());
    await waitFor("Workspace encrypted and project imported.");
    seen.push(all("dialog[open]").length);
    return seen;
  )JS"),
            "[true,true,true,false,0]");

  // The dashboard: the project in the sidebar and the header, env files in mode order, the first of
  // them active, and masked values only.
  EXPECT_EQ(page(R"JS(
    await waitFor(() => keyRow("API_KEY"));
    return [all(".project-row .project-name").map((el) => el.textContent),
            all(".project-row .project-counts").map((el) => el.textContent),
            find(".frame-title").textContent, find(".frame-path").innerText,
            all(".pd-tree-file-name").map((el) => el.textContent),
            activeFile(), keyNames()];
  )JS"),
            R"([["shop-api"],["3 files, 6 keys"],"shop-api",)" + json_string(canonical) +
                R"(,[".env.example",".env",".env.local"],".env.example",["API_KEY","DB_URL"]])");

  // EMPTY_ONE is in .env but not in .env.example, so waiting for its row proves that the table has
  // changed files. The secrets are searched for in the markup as well as the visible text, because
  // a value left in an attribute would not show. The filter returns the values it found, so a
  // failure names them.
  EXPECT_EQ(page(R"JS(
    await click(treeFile(".env"));
    await waitFor(() => activeFile() === ".env" && keyRow("EMPTY_ONE"));
    const rows = keyNames().map((key) => [key, keyRow(key).querySelector(".pd-masked").textContent,
                                          keyRow(key).querySelector(".pd-status").textContent]);
    const html = document.documentElement.outerHTML;
    return [rows, SECRETS.filter((s) => pageText().includes(s) || html.includes(s))];
  )JS"),
            R"([[["API_KEY","********","secret"],["DB_URL","********","secret"],["EMPTY_ONE","empty","empty"]],[]])");

  // Importing reads the files and writes none.
  EXPECT_EQ(read_env(), env_text());
}

// The countdown check accepts 12, 11 or 10 seconds, since time passes between the click and the
// reading. The scripts build on each other: the first reveals, the second edits and cancels, and
// the third confirms the same edit.
TEST_F(UiFlowTest, RevealShowsThePlaintextAndAConfirmedEditRewritesTheFileOnDisk) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());

  // The reveal toggle shows one value in clear, with its countdown; the others stay masked.
  EXPECT_EQ(page(R"JS(
    await click(keyRow("API_KEY").querySelector("[data-tip='Reveal temporarily']"));
    const shown = await waitFor(() => keyRow("API_KEY").querySelector(".pd-revealed"));
    const chip = keyRow("API_KEY").querySelector(".pd-countdown").textContent;
    return [shown.textContent, /^Auto-hides in (12|11|10)s$/.test(chip), pageText().includes(SECRETS[1]),
            keyRow("DB_URL").querySelector(".pd-masked").textContent];
  )JS"),
            std::string("[") + json_string(kApiKey) + R"(,true,false,"********"])");

  // "Edit" fetches the value into the box; a cancelled confirmation writes nothing.
  const std::string new_url = "postgres://shop:n3w-pass@db/shop";
  // The last result is true because cancelling closes the dialog but leaves the edit box open with
  // the typed value. The confirming script further down depends on that: it clicks "Save" at once,
  // without "Edit" or typing.
  EXPECT_EQ(page(R"JS(
    await click(rowButton("DB_URL", "Edit"));
    const box = await waitFor(() => keyRow("DB_URL").querySelector("input"));
    const fetched = box.value;
    type(box, )JS" +
                 json_string(new_url) + R"JS();
    await click(rowButton("DB_URL", "Save"));
    await waitEl("h2", "Save Key Changes");
    const asked = [find("dialog[open] .dialog-description").textContent, find(".pd-sync").textContent];
    await click(find("dialog[open] button", "Cancel"));
    await waitFor(() => !find("dialog[open]"));
    return [fetched, asked, !!keyRow("DB_URL").querySelector("input")];
  )JS"),
            std::string("[") + json_string(kDbUrl) +
                R"(,["Update value for key \"DB_URL\" in .env? This action will update the file on disk immediately.",)"
                R"("Pending Approval"],true])");
  // Checked between the two scripts, because after the confirmed save it could no longer be seen
  // whether the cancelled one had written anything.
  EXPECT_EQ(read_env(), env_text());

  // Confirming "Save & Sync" rewrites that line of the real file and hides every revealed value.
  EXPECT_EQ(page(R"JS(
    await click(rowButton("DB_URL", "Save"));
    await waitEl("h2", "Save Key Changes");
    await click(find("dialog[open] button", "Save & Sync"));
    await waitFor("Value encrypted and saved.");
    await waitFor(() => !find("dialog[open]") && !keyRow("DB_URL").querySelector("input"));
    return [noticeText(), find(".pd-sync").textContent, all(".pd-revealed").length,
            keyNames().map((key) => keyRow(key).querySelector(".pd-masked")?.textContent)];
  )JS"),
            R"(["Value encrypted and saved.","Synced",0,["********","********","empty"]])");
  // The whole file is compared, so the save must leave the lines around DB_URL, their order and
  // the final line break as they were.
  EXPECT_EQ(read_env(), std::string("API_KEY=") + kApiKey + "\nDB_URL=" + new_url + "\nEMPTY_ONE=\n");
}

// Each saved value's findings show in the issues panel as the reply of the save brings them: an
// empty value, then a placeholder, then a real value.
TEST_F(UiFlowTest, TheIssuesPanelShowsTheFindingsOfEachSavedValueAsItNowIs) {
  // Covered by .gitignore, so that the panel's few rows hold the health findings.
  root_.write("shop-api/.gitignore", ".env*\n");
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // The success notice of one save may still be on the page when the next begins, so its text
  // alone could end the wait too early. The last wait, for the dialog and the edit box to be gone,
  // is what shows that this save has finished. shown() keeps only the messages that name
  // EMPTY_ONE, so findings about other keys do not matter.
  const std::string save = R"JS(
    async function save(value) {
      await click(rowButton("EMPTY_ONE", "Edit"));
      type(await waitFor(() => keyRow("EMPTY_ONE").querySelector("input")), value);
      await click(rowButton("EMPTY_ONE", "Save"));
      await waitEl("h2", "Save Key Changes");
      await click(find("dialog[open] button", "Save & Sync"));
      await waitFor("Value encrypted and saved.");
      await waitFor(() => !find("dialog[open]") && !keyRow("EMPTY_ONE").querySelector("input"));
    }
    const shown = () => all(".pd-issue-message").map((el) => el.textContent).filter((text) => text.includes("EMPTY_ONE"));
  )JS";
  // The probes return the list itself when their condition holds, so what is compared is the very
  // list that was tested, not a later reading. "changeme" swaps the finding about emptiness for
  // the one about a placeholder, and the real value removes that too. The finding about
  // .env.example stays throughout, because that file lists just API_KEY and DB_URL.
  EXPECT_EQ(page(save + R"JS(
    const empty = shown();
    await save("changeme");
    const placeholder = await waitFor(() => { const now = shown(); return now.some((t) => t.includes("placeholder")) && now; });
    await save("a-real-value-5521");
    const real = await waitFor(() => { const now = shown(); return !now.some((t) => t.includes("placeholder")) && now; });
    return [empty, placeholder, real];
  )JS"),
            R"([["EMPTY_ONE is empty in .env","EMPTY_ONE exists in .env but not in .env.example"],)"
            R"(["EMPTY_ONE looks like a placeholder in .env","EMPTY_ONE exists in .env but not in .env.example"],)"
            R"(["EMPTY_ONE exists in .env but not in .env.example"]])");
  // The file holds the second saved value alone: "changeme" was replaced in place and left no
  // extra line.
  EXPECT_EQ(read_env(), std::string("API_KEY=") + kApiKey + "\nDB_URL=" + kDbUrl + "\nEMPTY_ONE=a-real-value-5521\n");
}

// After the lock, the markup is searched for the project's name, a file name, key names and the
// secrets; the script returns those it finds, so an empty list passes. Unlocking does not restore
// the earlier view: .env was active and the filter held "API", yet the page comes back on
// .env.example with an empty filter. The error colour is read through a temporary element, because
// a computed style gives the resolved colour and not the variable, and so the two can be compared.
TEST_F(UiFlowTest, LockForgetsTheProjectAndOnlyTheRightPassphraseBringsItBack) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // A revealed value and a key filter are project data too.
  EXPECT_EQ(page(R"JS(
    await click(keyRow("API_KEY").querySelector("[data-tip='Reveal temporarily']"));
    await waitFor(SECRETS[0]);
    type(find(".pd-filter-input"), "API");
    await waitFor(() => keyNames().length === 1);
    await click(find("[data-tip='Lock workspace']"));
    await waitFor("Workspace locked.");
    await waitEl("button", "Unlock workspace");
    const html = document.documentElement.outerHTML;
    return ["shop-api", "API_KEY", "DB_URL", ".env.example", ...SECRETS].filter((s) => html.includes(s));
  )JS"),
            "[]");

  // A wrong passphrase is refused by the core and the field keeps what was typed; the refusal
  // reads as an error: announced, in the error colour.
  EXPECT_EQ(page(R"JS(
    const field = find("input[type=password]");
    type(field, "wrong horse battery");
    await click(find("button", "Unlock workspace"));
    await waitFor("invalid passphrase");
    const line = find(".notice-line");
    const probe = document.createElement("span");
    probe.style.color = "var(--destructive)";
    document.body.appendChild(probe);
    const errorColour = getComputedStyle(probe).color;
    probe.remove();
    return [field.value, !!find("button", "Unlock workspace"), all(".project-row").length,
            line.textContent, line.getAttribute("role"), getComputedStyle(line).color === errorColour];
  )JS"),
            R"(["wrong horse battery",true,0,"invalid passphrase","alert",true])");

  // The right one opens the workspace with the project and its stored data, values masked again.
  EXPECT_EQ(page(R"JS(
    type(find("input[type=password]"), PASS);
    await click(find("button", "Unlock workspace"));
    await waitFor(() => keyRow("API_KEY"));
    await waitFor(() => keyRow("DB_URL"));
    return [all(".project-row .project-name").map((el) => el.textContent), activeFile(), keyNames(),
            find(".pd-filter-input").value, SECRETS.filter((s) => pageText().includes(s)),
            all("input[type=password]").length];
  )JS"),
            R"([["shop-api"],".env.example",["API_KEY","DB_URL"],"",[],0])");
}

TEST_F(UiFlowTest, AnExternalEditOfTheEnvFileReachesTheKeyTable) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // Nothing is clicked after this write, so the NEW_TOKEN row can appear only if the page takes up
  // the change by itself. The file keeps its three earlier keys, and the new value must arrive
  // masked.
  root_.write("shop-api/.env", env_text() + "NEW_TOKEN=tok-991\n");
  EXPECT_EQ(page(R"JS(
    await waitFor(() => keyRow("NEW_TOKEN"));
    await waitFor("Project files changed on disk — reloaded.");
    return [activeFile(), keyNames(), keyRow("NEW_TOKEN").querySelector(".pd-masked").textContent,
            !!find(".notice-bar.notice-info"), pageText().includes("tok-991")];
  )JS"),
            R"([".env",["API_KEY","DB_URL","EMPTY_ONE","NEW_TOKEN"],"********",true,false])");

  // A change on disk while a value is being edited drops the edit and says so.
  EXPECT_EQ(page(R"JS(
    await click(rowButton("API_KEY", "Edit"));
    await waitFor(() => keyRow("API_KEY").querySelector("input"));
    return true;
  )JS"),
            "true");
  // The previous script returned only once the edit box was open, so this write falls in the
  // middle of an edit. API_KEY, the key being edited, stays in the file: if its box is gone
  // afterwards, the edit was dropped and not merely the row.
  root_.write("shop-api/.env", "API_KEY=rotated\n");
  // The table had four keys and the new file has one, so the wait for a single name makes sure
  // that the reloaded table is the one checked for an edit box. This notice is an error, while the
  // reload without an open edit gave an info notice.
  EXPECT_EQ(page(R"JS(
    await waitFor("External change detected while editing. Local edit reset to latest file content.");
    await waitFor(() => keyNames().length === 1);
    return [keyNames(), !!keyRow("API_KEY").querySelector("input"), !!find(".notice-bar.notice-error")];
  )JS"),
            R"([["API_KEY"],false,true])");
}

// The dialog is opened three times: cancelled, sent a stray close event, and confirmed. For the
// stray event the right outcome is that nothing changes, which can't be waited for, so the script
// sleeps 200 ms to give the page time to react before it looks. The dialog is then cancelled, so
// that the last script starts with the project still there.
TEST_F(UiFlowTest, DeletingTheProjectFromTheSidebarAsksFirstAndBringsBackTheLandingCard) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());

  // "Cancel" changes nothing.
  EXPECT_EQ(
      page(R"JS(
    await click(find("[data-tip='Delete shop-api']"));
    await waitEl("h2", "Delete project?");
    const asked = [find("dialog[open] .dialog-description").textContent,
                   all("dialog[open] button").map((b) => b.textContent)];
    await click(find("dialog[open] button", "Cancel"));
    await waitFor(() => !find("dialog[open]"));
    return [asked, all(".project-row .project-name").map((el) => el.textContent), !!keyRow("API_KEY")];
  )JS"),
      R"([["This will remove \"shop-api\" from your workspace. This action cannot be undone.",["Cancel","Delete"]],)"
      R"(["shop-api"],true])");

  // A close event that arrives late, after the dialog was opened again, leaves it open.
  EXPECT_EQ(page(R"JS(
    await click(find("[data-tip='Delete shop-api']"));
    await waitEl("h2", "Delete project?");
    find("dialog[open]").dispatchEvent(new Event("close"));
    await sleep(200);
    const stillAsked = !!find("dialog[open] h2");
    await click(find("dialog[open] button", "Cancel"));
    await waitFor(() => !find("dialog[open]"));
    return stillAsked;
  )JS"),
            "true");

  // "Delete" removes it from the workspace (not from disk); the frame shows the landing card.
  EXPECT_EQ(page(R"JS(
    await click(find("[data-tip='Delete shop-api']"));
    await waitEl("h2", "Delete project?");
    await click(find("dialog[open] button", "Delete"));
    await waitFor("Project deleted from Mirovan.");
    await waitFor("Import a project to begin");
    return [all(".project-row").length, find(".frame-title").textContent, find(".frame-path").textContent,
            !!find("button", "Open Folder"), !!find(".pd-dashboard")];
  )JS"),
            R"([0,"Import project to begin","No project selected",true,false])");
  // Deleting must leave the project's folder alone. The drop below also depends on it, as it
  // imports the same folder again from disk.
  EXPECT_EQ(read_env(), env_text());

  // Unlocked, a drop imports at once, without asking for the passphrase.
  EXPECT_EQ(page(drop_js(project_dir()) + R"JS(
    await waitFor("Project imported and encrypted.");
    await waitFor(() => keyRow("API_KEY"));
    return [all("dialog[open]").length, all(".project-row .project-name").map((el) => el.textContent)];
  )JS"),
            R"([0,["shop-api"]])");
}

// The dialog is titled as if it created a workspace, but here one exists already and is locked, so
// the passphrase typed has to be the one it was made with.
TEST_F(UiFlowTest, ADropOnTheUnlockScreenAsksForTheExistingPassphraseAndImportsWithIt) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // A second folder outside the fixture's own, so that the drop brings in a new project. It must
  // live until the end of the test, because the import reads from it.
  TempDir other;
  other.write("billing/.env", "STRIPE_KEY=sk-billing-1\n");
  const std::string billing = (other.path() / "billing").string();
  // The wrong passphrase is typed the same in both fields and is longer than 8 characters, so the
  // dialog's own checks let it through and the refusal comes on submitting. The dialog then stays
  // open with both fields filled and the unlock screen still behind it. With the right passphrase
  // the old project comes back beside the new one, which is selected. The names are sorted first,
  // so the order in the sidebar is not part of the check.
  EXPECT_EQ(page(R"JS(
    await click(find("[data-tip='Lock workspace']"));
    await waitFor("Workspace locked.");
    )JS" + drop_js(billing) +
                 R"JS(
    await waitEl("h2", "Create encrypted workspace");
    const [pass, confirm] = all("dialog input[type=password]");
    type(pass, "another passphrase");
    type(confirm, "another passphrase");
    await click(find("dialog button", "Import and Encrypt Workspace"));
    await waitFor("invalid passphrase");
    const refused = [!!find("dialog[open]"), pass.value, confirm.value, !!find("button", "Unlock workspace")];
    type(pass, PASS);
    type(confirm, PASS);
    await click(find("dialog button", "Import and Encrypt Workspace"));
    await waitFor(() => keyRow("STRIPE_KEY"));
    return [refused, all("dialog[open]").length, all(".project-row .project-name").map((el) => el.textContent).sort(),
            find(".frame-title").textContent];
  )JS"),
            R"([[true,"another passphrase","another passphrase",true],0,["billing","shop-api"],"billing"])");
}

TEST_F(UiFlowTest, AddingAndDeletingAKeyThroughTheTableRewritesTheFile) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // The key name is typed with blanks around it and must come out trimmed, in the dialog's
  // question and in the table, while the value keeps its leading blank. "Save" is looked for
  // inside the add row, so that a button elsewhere on the page can't be clicked instead. The
  // sidebar's count goes from 6 keys to 7.
  EXPECT_EQ(page(R"JS(
    await click(find(".pd-add-bar"));
    const keyBox = await waitFor(() => find("input[placeholder=KEY_NAME]"));
    type(keyBox, "  SENTRY_DSN ");
    type(find(".pd-add-row input[placeholder=value]"), " https://k@sentry.example/1");
    await click(Array.from(find(".pd-add-row").querySelectorAll("button")).find((b) => b.textContent === "Save"));
    await waitEl("h2", "Add Environment Key");
    const asked = find("dialog[open] .dialog-description").textContent;
    await click(find("dialog[open] button", "Add Key & Sync"));
    await waitFor("Key SENTRY_DSN added.");
    await waitFor(() => keyRow("SENTRY_DSN") && !find("dialog[open]"));
    return [asked, keyNames(), !!find(".pd-add-row"), find(".project-row .project-counts").textContent];
  )JS"),
            R"(["Add key \"SENTRY_DSN\" to .env? This action will update the file on disk immediately.",)"
            R"(["API_KEY","DB_URL","EMPTY_ONE","SENTRY_DSN"],false,"3 files, 7 keys"])");
  // The value goes as typed, leading blank included (the file quotes it to keep it).
  EXPECT_EQ(read_env(), env_text() + "SENTRY_DSN=\" https://k@sentry.example/1\"\n");

  // This continues on the file with SENTRY_DSN already added, so three of the four keys remain.
  // The wait covers both the row and the dialog, since the list is read right after it.
  EXPECT_EQ(
      page(R"JS(
    await click(keyRow("DB_URL").querySelector("[data-tip='Delete key']"));
    await waitEl("h2", "Delete Environment Key");
    const asked = find("dialog[open] .dialog-description").textContent;
    await click(find("dialog[open] button", "Delete Key"));
    await waitFor("Key deleted.");
    await waitFor(() => !keyRow("DB_URL") && !find("dialog[open]"));
    return [asked, keyNames()];
  )JS"),
      R"(["Are you sure you want to delete key \"DB_URL\" from .env? This action will update the file on disk immediately.",)"
      R"(["API_KEY","EMPTY_ONE","SENTRY_DSN"]])");
  const std::string after = read_env();
  // The name must not occur anywhere in the file, so a line that was commented out or emptied
  // would fail as well. The file's text is printed with a failure.
  EXPECT_EQ(after.find("DB_URL"), std::string::npos) << after;
  EXPECT_NE(after.find(std::string("API_KEY=") + kApiKey + "\n"), std::string::npos) << after;
}

TEST_F(UiFlowTest, TheKeyboardReorderOfAKeyIsConfirmedAndRewritesTheLineOrder) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // Space picks the row up, each ArrowUp moves it one place and Enter asks for confirmation:
  // EMPTY_ONE goes from the third place to the second, then to the first. The zero-length sleeps
  // give the page a turn between presses, so that each press acts on the position the last one
  // left. `before` is read while the dialog is open and shows that the table keeps the old order
  // until it is confirmed.
  EXPECT_EQ(page(R"JS(
    const press = (el, key) => el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    const handle = keyRow("EMPTY_ONE").querySelector(".pd-handle");
    handle.focus();
    press(handle, " ");
    await waitFor(() => handle.getAttribute("aria-pressed") === "true");
    press(handle, "ArrowUp");
    await sleep(0);
    press(handle, "ArrowUp");
    await sleep(0);
    press(handle, "Enter");
    await waitEl("h2", "Reorder Environment Keys");
    const before = keyNames();
    await click(find("dialog[open] button", "Apply Order & Sync"));
    await waitFor("Keys reordered.");
    await waitFor(() => keyNames()[0] === "EMPTY_ONE");
    return [before, keyNames()];
  )JS"),
            R"([["API_KEY","DB_URL","EMPTY_ONE"],["EMPTY_ONE","API_KEY","DB_URL"]])");
  // Each line moves whole, with its value, and EMPTY_ONE stays an empty assignment at the top.
  EXPECT_EQ(read_env(), std::string("EMPTY_ONE=\nAPI_KEY=") + kApiKey + "\nDB_URL=" + kDbUrl + "\n");
}

TEST_F(UiFlowTest, AProductionFileShowsItsBannerRedOutlineAndEveryListedParseIssueInFull) {
  root_.write("shop-api/apps/web/.env.production", "A=1\ngarbage line\nA=2\n# note\n\nB=\n");
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // `before` is taken on .env, so the banner and the outline must come from switching files. The
  // tree finds the file by its bare name, while the active path includes its subfolders. The last
  // result is true only if the footer shows its whole content without scrolling.
  EXPECT_EQ(
      page(R"JS(
    const before = [!!find(".pd-production"), find(".pd-keys-card").classList.contains("is-production")];
    await click(treeFile(".env.production"));
    await waitFor(() => activeFile() === "apps/web/.env.production");
    const footer = find(".pd-parse-footer");
    return [before, find(".pd-production").textContent, find(".pd-keys-card").classList.contains("is-production"),
            find(".pd-keys-title .pd-mode").textContent, /^2 Keys • Hash: [0-9a-f]{10}$/.test(find(".pd-keys-meta").textContent),
            Array.from(footer.children).map((line) => line.textContent), footer.scrollHeight <= footer.clientHeight];
  )JS"),
      R"([[false,false],"PRODUCTION ENVIRONMENT: Exercise extreme caution. Editing secrets here affects production values.",)"
      R"(true,"PRODUCTION",true,["Line 2: Line does not contain key=value","Line 3: Duplicate key: A"],true])");
}

// The footer lists a byte order mark and a value that the dotenv readers read across lines
// differently, beside the lines not read as an entry; a value both read across lines is one key.
TEST_F(UiFlowTest, TheParseFooterListsAByteOrderMarkAndAValueTheReadersReadApart) {
  root_.write("shop-api/.env.staging",
              "\xEF\xBB\xBF"
              "A=1\nB=`one\ntwo`\nPEM=\"-----BEGIN KEY-----\nabc=\n-----END KEY-----\"\nC=3\n");
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  EXPECT_EQ(
      page(R"JS(
    await click(treeFile(".env.staging"));
    await waitFor(() => activeFile() === ".env.staging");
    const footer = find(".pd-parse-footer");
    return [keyNames(), Array.from(footer.children).map((line) => line.textContent)];
  )JS"),
      R"([["A","B","PEM","C"],["Line 1: Line begins with a byte order mark, which python-dotenv reads as part of a key",)"
      R"("Line 2: Value of B is read differently by Node's dotenv and python-dotenv: Node's dotenv reads lines 2 to 3 )"
      R"(as one value, python-dotenv reads line 2 alone; Mirovan reads these lines one by one",)"
      R"("Line 3: Line does not contain key=value"]])");
}

TEST_F(UiFlowTest, InTheDefaultWindowTheKeyCardToolsShareOneRowAndKeepTheirNamesAsTooltips) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // No size is set in this test, so it measures the window as it opens. The set holds the distinct
  // top edges of the buttons, rounded so that fractions of a pixel don't count as another row; a
  // size of 1 means a single row. The height check makes sure that the tools leave the table at
  // least 150 pixels.
  EXPECT_EQ(
      page(R"JS(
    const tools = Array.from(document.querySelectorAll(".pd-keys-tools button"));
    const tops = new Set(tools.map((b) => Math.round(b.getBoundingClientRect().top)));
    const body = find(".pd-keys-body").getBoundingClientRect();
    return [tools.map((b) => [b.textContent.trim(), b.dataset.tip]), tops.size, body.height >= 150];
  )JS"),
      R"([[["Rescan Disk","Rescan Disk"],["Compare","Compare"],["File Actions","File Actions"],["Add Key","Add Key"]],1,true])");
}

TEST_F(UiFlowTest, AProjectWithoutEnvFilesShowsAHeaderOnlyTableEvenWithTheAddRowLeftOpen) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  TempDir other;
  // The folder needs some file to exist at all, and this one is not an env file.
  other.write("notes/README.md", "no env files here\n");
  // The add row is opened on the first project and left open, then the drop switches to a project
  // without env files. The wait asks for both the title and the active file's text, so the checks
  // don't run on a half-changed page. Of the four tools only "Rescan Disk" stays enabled, and no
  // rows in the table body means that the open add row went too.
  EXPECT_EQ(page(R"JS(
    await click(find(".pd-add-bar"));
    await waitFor(() => find(".pd-add-row"));
    )JS" + drop_js((other.path() / "notes").string()) +
                 R"JS(
    await waitFor(() => find(".frame-title")?.textContent === "notes" && activeFile() === "No env file selected");
    return [find(".pd-keys-title").innerText.trim().split("\n"), all(".pd-keys-title .pd-mode").length,
            all(".pd-keys-tools button").filter((b) => b.disabled).map((b) => b.textContent),
            all(".pd-tree > *").length, all(".pd-keys tbody tr").length, !!find(".pd-add-bar")];
  )JS"),
            R"([["No env file selected","SYNCED"],0,["Compare","File Actions","Add Key"],0,0,false])");
}

TEST_F(UiFlowTest, ChoosingAKeySearchResultOpensItsFileFilteredToTheKey) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // One character must open no panel, and since an absence can't be waited for, the script sleeps
  // 300 ms before it counts. "db_" in lower case finds DB_URL in two files. The result chosen is
  // the one in .env.example, because .env is already active and opening it would prove nothing.
  // Choosing it closes the panel, empties the search box and puts the full key name into the
  // table's filter.
  EXPECT_EQ(page(R"JS(
    const box = find("input[placeholder='Search keys...']");
    box.focus();
    type(box, "d");
    await sleep(300);
    const oneChar = all(".key-search-panel").length;
    type(box, "db_");
    const result = await waitFor(() => all(".key-search-result")
      .find((b) => b.textContent.includes(".env.example:")));
    // The labels as drawn: names and paths as they are.
    const labels = all(".key-search-group-label").map((el) => el.innerText);
    await click(result);
    await waitFor(() => activeFile() === ".env.example");
    return [oneChar, labels, all(".key-search-panel").length, box.value, find(".pd-filter-input").value, keyNames()];
  )JS"),
            R"([0,["shop-api / .env","shop-api / .env.example"],0,"","DB_URL",["DB_URL"]])");
}

TEST_F(UiFlowTest, OpenEnvFilePicksAFileInTheNativeChooserAndOpensItsProjectOnThatFile) {
  const std::string picked = std::filesystem::canonical(project_dir() + "/.env.local").string();
  ChooserAnswer pick(picked);
  // The timer is started before the script because page() does not return while the chooser waits
  // for an answer. Every 20 ms it gets a chance to answer, from the same main loop that runs the
  // window.
  const guint answering = g_timeout_add(20, answer_visible_chooser, &pick);
  // The dialog names the picked file, yet the whole project is imported, as the three names in the
  // tree show. The file that opens is .env.local and not the first in the list, .env.example,
  // which tells this path apart from opening a folder.
  EXPECT_EQ(
      page(R"JS(
    await waitFor("Import a project to begin");
    await click(find("button", "Open .env File"));
    await waitEl("h2", "Create encrypted workspace");
    const target = [find("dialog[open] .info-box .small").textContent, find("dialog[open] .mono").textContent];
    const [pass, confirm] = all("dialog input[type=password]");
    type(pass, PASS);
    type(confirm, PASS);
    await click(find("dialog button", "Import and Encrypt Workspace"));
    await waitFor("Workspace encrypted and project imported.");
    await waitFor(() => keyRow("DEBUG"));
    return [target, all(".pd-tree-file-name").map((el) => el.textContent), activeFile(), keyNames()];
  )JS"),
      R"([["Env file",)" + json_string(picked) + R"(],[".env.example",".env",".env.local"],".env.local",["DEBUG"]])");
  EXPECT_EQ(pick.title, "Import .env file");
  // Only a timer that has not finished is removed, since g_source_remove() complains about an id
  // that no longer exists.
  if (!pick.done) g_source_remove(answering);  // the source must not outlive `pick`
}

}  // namespace
}  // namespace mirovan::testing
