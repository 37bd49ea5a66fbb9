// Where the focus goes after a write lands, and tooltips that leave with their control: after an
// added key the focus is on its row, after a deleted key or project on the next row's first
// control, and a tooltip never outlives its row or shows through a dialog.
#include <string>

#include "app/gtk/ui_flow_fixture.hpp"

namespace mirovan::testing {
namespace {

// Script put in front of each test's body. focusAt tells a control in a key row from one
// elsewhere: the first gives its bare name, such as "Drag to reorder: API_KEY", the second has its
// name in brackets, such as "(Add Key)". addKey and deleteKey go through the confirming dialog and
// read the focus once the dialog is closed and the row has come or gone; read sooner, it could
// still be inside the dialog.
constexpr const char* kFocusHelpers = R"JS(
const focused = () => document.activeElement;
// Where the focus is, in words: the row's key and the control's name.
const focusAt = () => {
  const el = focused();
  const key = el?.closest("tr[data-entry-id]")?.querySelector(".pd-key")?.textContent;
  const name = el?.getAttribute("aria-label") || el?.dataset?.tip || el?.textContent.trim() || el?.tagName;
  return key ? name : `(${name})`;
};
async function addKey(name, value) {
  const bar = find(".pd-add-bar");
  if (bar) await click(bar);
  type(await waitFor(() => find(".pd-add-row input[placeholder=KEY_NAME]")), name);
  type(find(".pd-add-row input[placeholder=value]"), value);
  await click(find(".pd-add-row button", "Save"));
  await waitEl("h2", "Add Environment Key");
  await click(find("dialog[open] button", "Add Key & Sync"));
  await waitFor(() => keyRow(name) && !find("dialog[open]"));
  return focusAt();
}
async function deleteKey(name) {
  await click(keyRow(name).querySelector("[data-tip='Delete key']"));
  await waitEl("h2", "Delete Environment Key");
  await click(find("dialog[open] button", "Delete Key"));
  await waitFor(() => !keyRow(name) && !find("dialog[open]"));
  return focusAt();
}
// The page's tooltip while it shows, else null.
const tooltip = () => { const el = document.getElementById("mirovan-tooltip"); return el && !el.hidden ? el.textContent : null; };
const hover = (el) => el.dispatchEvent(new PointerEvent("pointerover", { bubbles: true, pointerType: "mouse" }));
const press = (el, key) => el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
)JS";

// Fixture of the focus and tooltip tests: each body runs behind the same helpers, which are
// declared anew on each call.
class UiFocusTest : public UiFlowTest {
 protected:
  std::string focus_page(const std::string& body) { return page(std::string(kFocusHelpers) + body); }
};

// Starting from API_KEY, DB_URL and EMPTY_ONE, the added NEW_ONE stands last. Deleting DB_URL then
// moves the focus down to EMPTY_ONE, deleting NEW_ONE moves it up to EMPTY_ONE, and deleting
// EMPTY_ONE moves it up to API_KEY.
TEST_F(UiFocusTest, AfterAnAddTheFocusIsOnTheNewRowAndAfterADeleteOnTheNextRowNeverOnADeleteButton) {
  // Enough keys that the table draws only some of them.
  std::string many;
  // Names run from K101 to K180, so they are equally long; the script waits for K101 to know that
  // this file's rows are drawn.
  for (int i = 1; i <= 80; ++i) many += "K" + std::to_string(100 + i) + "=v\n";
  root_.write("shop-api/.env.staging", many);
  // A fatal failure inside a helper leaves only that helper; the macro ends the test as well, so
  // no script runs on a half-made workspace.
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // The expected text needs a raw string delimiter of its own: "(Add Key)" ends in a bracket and a
  // quote, which would close a plain raw string early.
  EXPECT_EQ(focus_page(R"JS(
    const after = [];
    after.push(await addKey("NEW_ONE", "1"));
    after.push(await deleteKey("DB_URL"));     // a middle row: the next one
    after.push(await deleteKey("NEW_ONE"));    // the last row: the one before
    after.push(await deleteKey("EMPTY_ONE"));
    after.push(await deleteKey("API_KEY"));    // no row left: the bar that adds one
    // In a long file the added key is the last row, scrolled into view.
    await click(await waitFor(() => treeFile(".env.staging")));
    await waitFor(() => activeFile() === ".env.staging" && keyRow("K101"));
    after.push(await addKey("LAST_ONE", "2"));
    after.push(focused().getBoundingClientRect().bottom <= find(".pd-table-scroll").getBoundingClientRect().bottom);
    return after;
  )JS"),
            R"JSON(["Drag to reorder: NEW_ONE","Drag to reorder: EMPTY_ONE","Drag to reorder: EMPTY_ONE",)JSON"
            R"JSON("Drag to reorder: API_KEY","(Add Key)","Drag to reorder: LAST_ONE",true])JSON");
}

// The first project listed is the one deleted, whichever it is. Both names are read beforehand,
// since afterwards the list can no longer tell which project came second.
TEST_F(UiFocusTest, AfterDeletingAProjectTheFocusIsOnTheNextProjectNotOnItsDeleteButton) {
  // The second project lives in a temporary directory of its own, which must last until the script
  // has run.
  TempDir other;
  other.write("billing/.env", "STRIPE_KEY=sk-1\n");
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // The delete waits for two project rows and for STRIPE_KEY, so the dropped project is both
  // listed and open by then.
  EXPECT_EQ(focus_page(drop_js((other.path() / "billing").string()) + R"JS(
    await waitFor(() => all(".project-row").length === 2 && keyRow("STRIPE_KEY"));
    const names = all(".project-row .project-name").map((el) => el.textContent);
    await click(find(`[data-tip='Delete ${names[0]}']`));
    await waitEl("h2", "Delete project?");
    await click(find("dialog[open] button", "Delete"));
    await waitFor(() => all(".project-row").length === 1 && !find("dialog[open]"));
    const el = focused();
    return [el.classList.contains("project-row-main"), el.querySelector(".project-name")?.textContent === names[1]];
  )JS"),
            "[true,true]");
}

// A tooltip that should appear is awaited, but one that should stay away leaves nothing to wait
// for: there the script sleeps 700 ms before it looks.
TEST_F(UiFocusTest, ATooltipLeavesWithItsRowAndNeverShowsOverADialog) {
  root_.write("shop-api/.env", env_text() + "A_KEY_NAME_FAR_TOO_LONG_FOR_ITS_COLUMN_IN_ANY_WINDOW=1\n");
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // The switch to .env.local and the delete under the hovered handle use the element's own
  // click(), which sends no pointer events. The tooltip therefore gets no sign that the pointer
  // left, and has to go because its row or the page changed. The last hover aims at a row behind
  // the open dialog and expects null.
  EXPECT_EQ(focus_page(R"JS(
    // The web view's own tooltips follow only the pointer's moves: the page uses none of them.
    const native = document.querySelectorAll("[title]").length;
    const long = "A_KEY_NAME_FAR_TOO_LONG_FOR_ITS_COLUMN_IN_ANY_WINDOW";
    // A name shown whole gets no tooltip; a cut one shows it whole.
    hover(keyRow("API_KEY").querySelector(".pd-key"));
    await sleep(700);
    const whole = tooltip();
    hover(keyRow(long).querySelector(".pd-key"));
    const cut = await waitFor(tooltip);
    // Another file's rows replace these under the still pointer: the tooltip goes with them.
    treeFile(".env.local").click();
    await waitFor(() => activeFile() === ".env.local");
    const afterSwitch = tooltip();
    await click(treeFile(".env"));
    await waitFor(() => activeFile() === ".env" && keyRow("API_KEY"));
    // A handle's tooltip goes when a dialog opens over it, the pointer still on the handle.
    const handle = keyRow("DB_URL").querySelector(".pd-handle");
    hover(handle);
    const handleTip = await waitFor(tooltip);
    keyRow("EMPTY_ONE").querySelector("[data-tip='Delete key']").click();
    await waitEl("h2", "Delete Environment Key");
    const underDialog = tooltip();
    // Inside the dialog, tooltips still show, above it.
    hover(keyRow("API_KEY").querySelector(".pd-key"));
    await sleep(700);
    const throughDialog = tooltip();
    await click(find("dialog[open] button", "Cancel"));
    await waitFor(() => !find("dialog[open]"));
    return [native, whole, cut, afterSwitch, handleTip, underDialog, throughDialog];
  )JS"),
            R"([0,null,"A_KEY_NAME_FAR_TOO_LONG_FOR_ITS_COLUMN_IN_ANY_WINDOW",null,"Drag to reorder",null,null])");
}

// A handle's tooltip goes when its row is picked up: the row moves away under the keys, and the
// tooltip would stay where the row was.
TEST_F(UiFocusTest, AHandlesTooltipGoesWhenItsRowIsPickedUpAndStaysAwayWhileTheRowMoves) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // Space picks the first row up and two arrows carry it past DB_URL and EMPTY_ONE. The tooltip is
  // read three frames after each key, so one that came back during the move would be seen. Escape
  // puts the row back without asking to reorder.
  EXPECT_EQ(focus_page(R"JS(
    const frames = (n) => new Promise((resolve) => { const step = (k) => k === 0 ? resolve() : requestAnimationFrame(() => step(k - 1)); step(n); });
    const row = keyRow("API_KEY");
    const handle = row.querySelector(".pd-handle");
    hover(handle);
    const before = await waitFor(tooltip);
    handle.focus();
    const seen = [];
    for (const key of [" ", "ArrowDown", "ArrowDown"]) {
      press(handle, key);
      await frames(3);
      seen.push(tooltip());
    }
    // Drawn below the last row, whose place it takes.
    const moved = await waitFor(() => row.getBoundingClientRect().top > keyRow("EMPTY_ONE").getBoundingClientRect().top);
    press(handle, "Escape");
    await waitFor(() => !find(".pd-keys.is-sorting"));
    return [before, seen, moved];
  )JS"),
            R"(["Drag to reorder",[null,null,null],true])");
}

TEST_F(UiFocusTest, AControlInsideAnOpenDialogShowsItsTooltipBesideItUntilTheDialogCloses) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // Two controls cancel this dialog: the hovered one carries the tooltip, the one in the foot
  // closes it. The tooltip's element must be inside the dialog, because anything outside a modal
  // dialog is painted beneath it. Its box may lie above or below the control but not overlap it
  // vertically, and must fit the window's width.
  EXPECT_EQ(focus_page(R"JS(
    await click(find(".pd-dashboard button[data-tip='Compare']"));
    await waitEl("h2", "Compare Env Files");
    const close = find("dialog[open] button[data-tip='Cancel']");
    hover(close);
    const tip = await waitFor(tooltip);
    const box = document.getElementById("mirovan-tooltip");
    const r = box.getBoundingClientRect(), c = close.getBoundingClientRect();
    const shown = [tip, box.closest("dialog") === find("dialog[open]"), r.top >= c.bottom || r.bottom <= c.top,
                   r.left >= 0 && r.right <= innerWidth];
    await click(find("dialog[open] .pd-tools-foot button", "Cancel"));
    await waitFor(() => !find("dialog[open]"));
    return [shown, tooltip()];
  )JS"),
            R"([["Cancel",true,true,true],null])");
}

}  // namespace
}  // namespace mirovan::testing
