// The window at its edges, with the keyboard alone: where the focus lands after a step that takes
// the focused control away, what the live region says when a move ends, what the file tools say
// of a file that was not read, and what the page says of a project whose folder is gone.
#include <filesystem>
#include <fstream>
#include <string>

#include "app/gtk/keyboard_fixture.hpp"
#include "modules/scanner/scanner.hpp"

namespace mirovan::testing {
namespace {

namespace fs = std::filesystem;

// Where the focus is, with its row's key when it is in one, and what the key table's live region says.
constexpr const char* kEdgeHelpers = R"JS(
const focusAt = () => {
  const el = document.activeElement;
  const key = el?.closest("tr[data-entry-id]")?.querySelector(".pd-key")?.textContent;
  return key ? `${key}: ${focusName()}` : focusName();
};
const announced = () => find(".pd-keys-card [aria-live]")?.textContent ?? "";
// Counts every text the page showed that holds `text`, from now on.
function watchFor(text) {
  const seen = { count: 0 };
  new MutationObserver(() => { if (pageText().includes(text)) seen.count++; })
    .observe(document.body, { subtree: true, childList: true, characterData: true });
  return seen;
}
)JS";

class KeyboardEdgesTest : public KeyboardTest {
 protected:
  std::string edge(const std::string& body) { return keys(std::string(kEdgeHelpers) + body); }
  std::string focus_at() { return edge("return focusAt();"); }
  std::string live() { return edge("return announced();"); }
  fs::path project_path(const std::string& relative) const { return root_.path() / "shop-api" / relative; }

  void lock() {
    ASSERT_NO_FATAL_FAILURE(tab_to("Lock workspace"));
    press(GDK_KEY_Return);
    wait(R"(() => find(".unlock-screen"))");
  }
  void unlock() {
    type(kPassphrase);
    press(GDK_KEY_Return);
    wait(R"(() => find(".frame"))");
  }
  // Makes the tree's file `name` the active one: Tab into the tree (one stop), Home, then Down
  // until the file has the focus, and Enter.
  void open_file(const std::string& name) {
    for (int i = 0; i < 80 && keys("return !!document.activeElement.closest('[role=tree]');") != "true"; ++i) {
      press(GDK_KEY_Tab);
    }
    press(GDK_KEY_Home);
    const std::string here = "return document.activeElement.dataset.tip === " + json_string(name) + ";";
    for (int i = 0; i < 20 && keys(here) != "true"; ++i) press(GDK_KEY_Down);
    ASSERT_EQ(keys(here), "true") << focus();
    press(GDK_KEY_Return);
    wait("() => activeFile() === " + json_string(name));
  }
};

TEST_F(KeyboardEdgesTest, AnEndedEditGivesTheFocusToItsRowsEditButtonAndAClosedAddRowToAddKey) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // Escape in the value box, then Cancel: both end on the row's Edit button.
  ASSERT_NO_FATAL_FAILURE(tab_to("Reveal temporarily: DB_URL"));
  press(GDK_KEY_Tab);
  EXPECT_EQ(focus_at(), "\"DB_URL: Edit\"");
  press(GDK_KEY_Return);
  wait(R"(() => document.activeElement?.matches("tr input"))");
  press(GDK_KEY_Escape);
  wait(R"(() => !find("tr input"))");
  EXPECT_EQ(focus_at(), "\"DB_URL: Edit\"");
  press(GDK_KEY_Return);
  wait(R"(() => document.activeElement?.matches("tr input"))");
  press(GDK_KEY_Tab);
  press(GDK_KEY_Tab);
  EXPECT_EQ(focus_at(), "\"DB_URL: Cancel\"");
  press(GDK_KEY_Return);
  wait(R"(() => !find("tr input"))");
  EXPECT_EQ(focus_at(), "\"DB_URL: Edit\"");
  // The next Tab goes on from there, not from the top of the page.
  press(GDK_KEY_Tab);
  EXPECT_EQ(focus_at(), "\"DB_URL: Delete key: DB_URL\"");

  // Escape in the add row, from either box: the focus is back on Add Key.
  ASSERT_NO_FATAL_FAILURE(tab_to("Add Key"));
  for (const bool value_box : {false, true}) {
    press(GDK_KEY_Return);
    wait(R"(() => document.activeElement?.placeholder === "KEY_NAME")");
    if (value_box) press(GDK_KEY_Tab);
    press(GDK_KEY_Escape);
    wait(R"(() => !find(".pd-add-row"))");
    EXPECT_EQ(edge(R"(return [focusAt(), !!document.activeElement.closest(".pd-keys-tools")];)"),
              R"(["Add Key",true])");
  }
}

TEST_F(KeyboardEdgesTest, ALockGivesTheFocusToThePassphraseFieldAndAnUnlockToTheFramesFirstControl) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_NO_FATAL_FAILURE(lock());
  EXPECT_EQ(focus(), "\"Workspace passphrase\"");
  ASSERT_NO_FATAL_FAILURE(unlock());
  EXPECT_EQ(edge(R"(
    const first = all(".frame-main button, .frame-main input, .frame-main select, .frame-main a[href]")
      .find((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0);
    return [focusName(), first === document.activeElement];
  )"),
            R"(["Search keys...",true])");
}

TEST_F(KeyboardEdgesTest, APickUpEndedByAChangeOnDiskSaysTheMoveWasCancelledAndWhy) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_NO_FATAL_FAILURE(tab_to("Drag to reorder: EMPTY_ONE"));
  press(GDK_KEY_space);
  EXPECT_EQ(live(), "\"Picked up EMPTY_ONE at line 3, position 3 of 3.\"");
  press(GDK_KEY_Up);
  root_.write("shop-api/.env", env_text() + "ADDED_OUTSIDE=1\n");
  wait(R"(() => keyRow("ADDED_OUTSIDE"))");
  wait(R"(() => !find(".pd-keys.is-sorting"))");
  EXPECT_EQ(live(), "\"Reordering of EMPTY_ONE cancelled: the file changed on disk. Nothing was moved.\"");
  EXPECT_EQ(focus_at(), "\"EMPTY_ONE: Drag to reorder: EMPTY_ONE\"");
  // The arrows move nothing now; Escape cancels no move that is not there.
  press(GDK_KEY_Up);
  EXPECT_EQ(edge(R"(return [announced(), !!find(".pd-keys.is-sorting"), !!find("dialog[open]")];)"),
            R"(["Reordering of EMPTY_ONE cancelled: the file changed on disk. Nothing was moved.",false,false])");
  // Picked up again and cancelled by the user: the focus stays on its handle.
  press(GDK_KEY_space);
  press(GDK_KEY_Down);
  press(GDK_KEY_Escape);
  EXPECT_EQ(edge("return [announced(), focusAt()];"),
            R"(["Reordering cancelled.","EMPTY_ONE: Drag to reorder: EMPTY_ONE"])");
  EXPECT_EQ(read_env(), env_text() + "ADDED_OUTSIDE=1\n");
}

TEST_F(KeyboardEdgesTest, APickUpEndedByTheProjectLoadingAgainSaysSoAndKeepsTheFocusOnTheHeldKey) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_NO_FATAL_FAILURE(tab_to("Drag to reorder: EMPTY_ONE"));
  press(GDK_KEY_space);
  EXPECT_EQ(live(), "\"Picked up EMPTY_ONE at line 3, position 3 of 3.\"");
  // Another file of the project changes: the project is read again, the file shown with it.
  root_.write("shop-api/.env.local", "ADDED_ELSEWHERE=2\n");
  wait(R"(() => !find(".pd-keys.is-sorting"))");
  EXPECT_EQ(edge("return [announced(), focusAt()];"),
            R"(["Reordering of EMPTY_ONE cancelled: the file's keys were loaded again. Nothing was moved.",)"
            R"("EMPTY_ONE: Drag to reorder: EMPTY_ONE"])");
  EXPECT_EQ(read_env(), env_text());
}

// With a repeated key above, the key dropped in the first place lands on the file's first line,
// not on the line the first row shows (its key's last one).
TEST_F(KeyboardEdgesTest, TheMoveAnnouncementsTellTheLineTheKeyLandsOn) {
  root_.write("shop-api/.env.staging", "DUP=1\nDUP=2\nMID=x\nLAST=y\n");
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_NO_FATAL_FAILURE(open_file(".env.staging"));
  ASSERT_NO_FATAL_FAILURE(tab_to("Drag to reorder: LAST"));
  press(GDK_KEY_space);
  press(GDK_KEY_Up);
  EXPECT_EQ(live(), "\"LAST goes to line 3, position 2 of 3.\"");
  press(GDK_KEY_Up);
  EXPECT_EQ(live(), "\"LAST goes to line 1, position 1 of 3.\"");
  press(GDK_KEY_space);
  EXPECT_EQ(live(), "\"LAST dropped: it goes to line 1, position 1 of 3.\"");
  wait(R"(() => topDialog()?.querySelector("h2")?.textContent === "Reorder Environment Keys")");
  ASSERT_NO_FATAL_FAILURE(tab_to("Apply Order & Sync"));
  press(GDK_KEY_Return);
  wait(R"("Keys reordered.")");
  EXPECT_EQ(root_.read("shop-api/.env.staging"), "LAST=y\nDUP=1\nDUP=2\nMID=x\n");
  // The confirmed move leaves the focus on the moved key's handle.
  wait(R"(() => !find("dialog[open]"))");
  EXPECT_EQ(focus_at(), "\"LAST: Drag to reorder: LAST\"");
}

TEST_F(KeyboardEdgesTest, CloneAndExportFromAFileNotReadSayTheScansReasonBesideTheChoiceAndInTheRefusal) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  std::ofstream(project_path(".env.local"), std::ios::app) << "BROKEN=\xff\n";
  ASSERT_NO_FATAL_FAILURE(tab_to("Rescan Disk"));
  press(GDK_KEY_Return);
  wait(R"(() => noticeText().startsWith("Rescan:"))");
  ASSERT_NO_FATAL_FAILURE(open_file(".env.local"));
  const std::string reason = kNotUtf8Message;
  const std::string refusal = "cannot use .env.local: " + reason;
  const std::string state = R"(
    const select = topDialog().querySelector("select");
    const note = document.getElementById((select.getAttribute("aria-describedby") ?? "").split(" ").pop());
    return [topDialog().querySelector("h2").textContent, select.selectedOptions[0].textContent, note?.textContent ?? null];
  )";

  ASSERT_NO_FATAL_FAILURE(tab_to("File Actions"));
  press(GDK_KEY_Return);
  wait(R"(() => topDialog()?.querySelector("h2")?.textContent === "Create From Existing")");
  const auto shown = [&](const std::string& title) {
    return "[" + json_string(title) + "," + json_string(".env.local (not read)") + "," +
           json_string("Not read: " + reason) + "]";
  };
  EXPECT_EQ(keys(state), shown("Create From Existing"));
  ASSERT_NO_FATAL_FAILURE(tab_to("Review"));
  press(GDK_KEY_Return);
  wait(R"(() => find("dialog[open].confirm-dialog"))");
  ASSERT_NO_FATAL_FAILURE(tab_to("Apply"));
  press(GDK_KEY_Return);
  wait("() => noticeText() === " + json_string(refusal));
  press(GDK_KEY_Escape);
  wait(R"(() => !find("dialog[open].confirm-dialog"))");

  // Export, from the tabs: End is its tab.
  ASSERT_NO_FATAL_FAILURE(tab_to("Clone"));
  press(GDK_KEY_End);
  wait(R"(() => topDialog()?.querySelector("h2")?.textContent === "Export Example File")");
  EXPECT_EQ(keys(state), shown("Export Example File"));
  // The source, then the path box (whose placeholder names the tree's .env.local too).
  press(GDK_KEY_Tab);
  press(GDK_KEY_Tab);
  ASSERT_EQ(keys(R"(return document.activeElement.matches("dialog[open] input.mono");)"), "true") << focus();
  press(GDK_KEY_a, GDK_CONTROL_MASK);
  type(".env.redacted");
  press(GDK_KEY_Return);
  wait(R"(() => find("dialog[open].confirm-dialog"))");
  ASSERT_NO_FATAL_FAILURE(tab_to("Apply"));
  press(GDK_KEY_Return);
  wait("() => noticeText() === " + json_string(refusal));
  EXPECT_FALSE(fs::exists(project_path(".env.redacted")));
  EXPECT_FALSE(fs::exists(project_path(".env.copy")));
}

TEST_F(KeyboardEdgesTest, AProjectWhoseFolderIsGoneSaysItInTheBannersWordsAndOffersNoFileTool) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_NO_FATAL_FAILURE(lock());
  const std::string folder = fs::canonical(project_path("")).string();
  fs::rename(folder, folder + "-moved");
  ASSERT_EQ(edge(R"(window.__raw = watchFor("project path is not a folder"); return true;)"), "true");
  ASSERT_NO_FATAL_FAILURE(unlock());
  ASSERT_NO_FATAL_FAILURE(open_file(".env"));
  wait(R"(() => find(".pd-folder-problem"))");
  // File Actions cannot be reached; Compare reads the stored copy and can.
  EXPECT_EQ(edge(R"(return [wayTo("File Actions"), wayTo("Add Key"), wayTo("Compare") !== "missing"];)"),
            R"(["missing","missing",true])");
  ASSERT_NO_FATAL_FAILURE(tab_to("Rescan Disk"));
  press(GDK_KEY_Return);
  wait("() => noticeText() === " + json_string("Project folder not found: " + folder));
  EXPECT_EQ(edge("return window.__raw.count;"), "0");
  fs::rename(folder + "-moved", folder);
}

TEST_F(KeyboardEdgesTest, EscapeClosesTheCompareAndFileActionsDialogsAndTheFocusGoesBackToTheirButtons) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  for (const char* button : {"Compare", "File Actions"}) {
    SCOPED_TRACE(button);
    ASSERT_NO_FATAL_FAILURE(tab_to(button));
    press(GDK_KEY_Return);
    wait(R"(() => topDialog()?.classList.contains("pd-tools"))");
    press(GDK_KEY_Escape);
    wait(R"(() => !find("dialog[open]"))");
    EXPECT_EQ(focus(), json_string(button));
  }
}

// The comparison's statuses differ by more than a shade: a present value and a placeholder both
// read "********", and their chips still differ in weight, border and mark.
TEST_F(KeyboardEdgesTest, ThePresentAndPlaceholderCellsOfAComparisonDifferByMoreThanTheirShade) {
  root_.write("shop-api/.env.local", std::string("API_KEY=changeme\nDEBUG=1\n"));
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_NO_FATAL_FAILURE(tab_to("Compare"));
  press(GDK_KEY_Return);
  wait(R"(() => topDialog()?.classList.contains("pd-tools"))");
  ASSERT_NO_FATAL_FAILURE(tab_to("Compare Files"));
  press(GDK_KEY_Return);
  wait(R"(() => find(".pd-compare tbody tr"))");
  EXPECT_EQ(edge(R"(
    const row = all(".pd-compare tbody tr").find((tr) => tr.querySelector(".pd-compare-key").textContent === "API_KEY");
    const cells = Array.from(row.querySelectorAll("td .pd-tone-chip"));
    const look = (chip) => { const s = getComputedStyle(chip); return [s.fontWeight, s.borderTopStyle, getComputedStyle(chip, "::before").content]; };
    const present = cells.find((chip) => chip.classList.contains("tone-primary"));
    const placeholder = cells.find((chip) => chip.classList.contains("tone-grey") && chip.textContent === "********");
    const [a, b] = [look(present), look(placeholder)];
    return [present.textContent === placeholder.textContent, a[0] !== b[0], a[1] !== b[1], a[2] !== b[2]];
  )"),
            "[true,true,true,true]");
}

}  // namespace
}  // namespace mirovan::testing
