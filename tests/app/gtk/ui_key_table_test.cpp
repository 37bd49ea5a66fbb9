// The key table in the real window at its default size and at scale: what shows at 800x600, what
// shows when no key does, a file of thousands of keys, and reordering by pointer and keyboard down
// to the file on disk.
#include <iostream>
#include <string>

#include "app/gtk/ui_flow_fixture.hpp"

namespace mirovan::testing {
namespace {

// Helpers for the table's scrolling list, on top of the flow helpers.
constexpr const char* kTableHelpers = R"JS(
const scroller = () => find(".pd-table-scroll");
const drawnRows = () => document.querySelectorAll("tr[data-entry-id]").length;
const rect = (el) => el.getBoundingClientRect();
const centre = (el) => { const r = rect(el); return [r.left + r.width / 2, r.top + r.height / 2]; };
// Whole inside the list's view, below its sticky header.
const inList = (el) => {
  const r = rect(el), s = rect(scroller()), head = rect(find(".pd-keys thead"));
  return r.top >= head.bottom - 1 && r.bottom <= s.top + scroller().clientHeight + 1;
};
// No transition is carrying the row: where it is drawn now is where it stays. A row caught on its
// way through the view says nothing about where it ends.
const atRest = (el) => el.getAnimations().length === 0;
const press = (el, key) => el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
const pointer = (type, target, x, y) => target.dispatchEvent(new PointerEvent(type, {
  clientX: x, clientY: y, button: 0, buttons: type === "pointerup" ? 0 : 1, pointerId: 1, pointerType: "mouse",
  isPrimary: true, bubbles: true, cancelable: true }));
const frames = (n) => new Promise((resolve) => { const step = (k) => k === 0 ? resolve() : requestAnimationFrame(() => step(k - 1)); step(n); });
const announced = () => find(".pd-keys-card [aria-live]")?.textContent ?? "";
const handleOf = (key) => keyRow(key).querySelector(".pd-handle");
// Scrolls the list so that the row of the key numbered `n` (K0001 is 1) is in the middle of the view.
async function scrollToNumber(n, letter = "K") {
  const height = rect(find("tr[data-entry-id]")).height;
  scroller().scrollTop = (n - 1) * height - scroller().clientHeight / 2;
  const key = letter + String(n).padStart(4, "0");
  await waitFor(() => keyRow(key) && inList(keyRow(key)));
}
async function openFile(name) {
  await click(await waitFor(() => treeFile(name)));
  await waitFor(() => activeFile() === name && drawnRows() > 0);
}
)JS";

// Env text of `count` keys K0001=v1 ... (or another letter's) in that order.
std::string numbered_keys(int count, char letter = 'K') {
  // The text stays empty for a count of zero; otherwise each key ends in a newline, so the result
  // can be compared directly with a file read back from disk.
  std::string text;
  for (int i = 1; i <= count; ++i) {
    std::string number = std::to_string(i);
    // The number is padded to four digits in the name but not in the value: 7 gives K0007=v7, and
    // 45 with the letter L gives L0045=v45. The count must not pass 9999, since with five digits
    // the unsigned 4 - size wraps round and the string constructor throws. Equal widths also let
    // tests search for K0004= or cut names out of a result by position.
    text += letter + std::string(4 - number.size(), '0') + number + "=v" + number + "\n";
  }
  return text;
}

// Fixture of the table tests. What a script does to the page, such as a typed filter or a scrolled
// list, lasts into the next script of the same test, and several tests build on that; the script's
// own constants do not last.
class KeyTableTest : public UiFlowTest {
 protected:
  // The body uses await and return, so it runs inside an async function, and the helpers have to
  // be put in front of it on each call. The result comes back as JSON text, which is why the tests
  // compare strings: an absent element shows as null and an attribute such as aria-rowcount as a
  // quoted number.
  std::string table(const std::string& body, double limit_seconds = 90) {
    return page(kTableHelpers + body, limit_seconds);
  }
  // Reads below the project's folder, so ".env.staging" means shop-api/.env.staging. Tests use it
  // to check what reached the disk, apart from what the page shows.
  std::string read(const std::string& relative) const { return root_.read("shop-api/" + relative); }
};

TEST_F(KeyTableTest, AtTheDefaultWindowSizeEachKeyShowsWithItsValueAndActionsWithoutScrollingSideways) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // Being inside the window is not enough, as something else may be drawn on top: hits asks which
  // element lies at the control's centre and accepts the control or a child of it. The last two
  // values compare scrollWidth with clientWidth, first for the whole list, where a larger
  // scrollWidth would mean sideways scrolling, then for the key's name, where it would mean a cut
  // name.
  EXPECT_EQ(table(R"JS(
    const inWindow = (el) => { const r = rect(el); return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; };
    const hits = (el) => { const [x, y] = centre(el); return el.contains(document.elementFromPoint(x, y)); };
    const files = rect(find(".pd-files-card")), keys = rect(find(".pd-keys-card"));
    const row = keyRow("DB_URL");
    const parts = [row.querySelector(".pd-key"), row.querySelector(".pd-value"), rowButton("DB_URL", "Edit"),
                   row.querySelector("[data-tip='Delete key']"), row.querySelector(".pd-handle")];
    return [innerWidth, innerHeight, files.right <= keys.left && Math.abs(files.top - keys.top) < 1,
            parts.map(inWindow), parts.map(hits), scroller().scrollWidth <= scroller().clientWidth,
            row.querySelector(".pd-key").scrollWidth <= row.querySelector(".pd-key").clientWidth];
  )JS"),
            "[800,600,true,[true,true,true,true,true],[true,true,true,true,true],true,true]");

  // Wider, the table is one line per key and still needs no sideways scrolling.
  ASSERT_TRUE(resize_window(window(), view(), 1280, 800));
  // The class is-compact goes some time after the resize, so the script waits for that before it
  // measures. The centres of the name and the Edit button are rounded to whole pixels, so that a
  // fraction of a pixel between them does not count as two lines.
  EXPECT_EQ(table(R"JS(
    await waitFor(() => !find(".pd-keys").classList.contains("is-compact"));
    const row = keyRow("DB_URL");
    const tops = [row.querySelector(".pd-key"), rowButton("DB_URL", "Edit")].map((el) => Math.round(centre(el)[1]));
    return [tops[0] === tops[1], scroller().scrollWidth <= scroller().clientWidth];
  )JS"),
            "[true,true]");
}

// A notice takes its room under the header only while it shows: without one the content starts
// right under the header; with one the content moves down by the bar, which covers none of it,
// and comes back when it goes. A click aimed at a row while the notice shows lands on that row.
TEST_F(KeyTableTest, ANoticeTakesItsRoomOnlyWhileItShowsAndCoversNothingOfThePage) {
  // A new workspace may still be showing a notice of its own, so the script first waits for an
  // empty one; measured under a notice, the starting gap would be wrong.
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // The gap between header and content is the measure. If the header ends at 50 and the content
  // starts at 60, the gap is 10; with a bar from 50 to 90 the content must start at 100, give or
  // take a pixel. Once the notice is dismissed, the gap must equal the first one exactly. The Edit
  // button is looked up at its new place while the bar shows, to prove that the bar does not lie
  // over it.
  EXPECT_EQ(table(R"JS(
    await waitFor(() => noticeText() === "");
    const header = () => rect(find(".frame-header")).bottom;
    const top = () => rect(find(".pd-dashboard")).top;
    const before = top() - header();
    await click(find(".pd-dashboard button[data-tip='Rescan Disk']"));
    await waitFor(() => noticeText().startsWith("Rescan:"));
    const bar = rect(find(".notice-bar"));
    const during = [bar.top >= header() - 1, bar.bottom <= top(), Math.abs(top() - bar.bottom - before) <= 1];
    // The button under the point the user aimed at is still the one they aimed at.
    const [x, y] = centre(rowButton("API_KEY", "Edit"));
    const aimed = rowButton("API_KEY", "Edit").contains(document.elementFromPoint(x, y));
    await click(find(".notice-bar button[data-tip='Dismiss notification']"));
    await waitFor(() => noticeText() === "");
    return [before <= 16, during, aimed, top() - header() === before];
  )JS"),
            "[true,[true,true,true],true,true]");
}

// The filter text has spaces around it and markup in it. The message must show it trimmed and
// letter for letter, and a count of zero child elements proves that the markup stayed text.
TEST_F(KeyTableTest, AFilterMatchingNoKeySaysSoInTheTableAndClearingItBringsTheRowsBack) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // The line in the table's body, whole in the list's view on one line across the table, centred.
  const std::string line_helpers = R"JS(
    const emptyCell = () => find(".pd-keys tbody td.pd-empty");
    const shownWhole = (cell) => {
      const text = document.createRange();
      text.selectNodeContents(cell);
      const lines = text.getClientRects(), c = rect(cell), body = rect(find(".pd-keys tbody"));
      const [x, y] = centre(cell);
      return [inList(cell), lines.length, c.width >= body.width - 1, cell.scrollWidth <= cell.clientWidth,
              Math.abs(lines[0].left + lines[0].width / 2 - x) < 2, cell.contains(document.elementFromPoint(x, y))];
    };
  )JS";
  // The row count includes the header: 2 is the header and the message, and 3 adds the add row,
  // whose own index is then 3 as well. Spacer rows are left out before positions are compared, as
  // they only hold room. shownWhole counts the boxes of the cell's text, one per line, so a count
  // of 1 means the message did not wrap. The script ends with the filter still set, which the next
  // one needs.
  EXPECT_EQ(table(line_helpers + R"JS(
    type(find(".pd-filter-input"), "  zz<b>x</b> ");
    const cell = await waitFor(emptyCell);
    const row = cell.parentElement;
    // Screen readers hear it through the table's live region, which follows in a moment.
    const told = await waitFor(() => announced() === cell.textContent);
    const shown = [cell.textContent, cell.children.length, drawnRows(), row.getAttribute("role"), cell.getAttribute("role"),
                   row.getAttribute("aria-rowindex"), find(".pd-keys").getAttribute("aria-rowcount"), told];
    // The add row still opens, as the last row, and takes the focus.
    await click(find(".pd-add-bar"));
    const addRow = await waitFor(() => find(".pd-add-row"));
    const bodyRows = Array.from(find(".pd-keys tbody").children).filter((tr) => !tr.classList.contains("pd-spacer"));
    const focused = await waitFor(() => document.activeElement === addRow.querySelector("input"));
    const adding = [bodyRows.indexOf(row), bodyRows.indexOf(addRow), bodyRows.length, addRow.getAttribute("aria-rowindex"),
                    find(".pd-keys").getAttribute("aria-rowcount"), focused];
    await click(find(".pd-add-row button", "Cancel"));
    await waitFor(() => !find(".pd-add-row"));
    return [shown, shownWhole(cell), adding];
  )JS"),
            R"([["No keys match “zz<b>x</b>”.",0,0,"row","cell","2","2",true],)"
            R"([true,1,true,true,true,true],[0,1,2,"3","3",true]])");

  // Wide, where the table lays out as columns, the line still spans all of them; cleared, the
  // filter brings every row back and the line goes.
  ASSERT_TRUE(resize_window(window(), view(), 1280, 800));
  // The filter typed by the script before is still in place, so the message is measured again
  // without typing. After clearing, the row count is 4, the header and three keys, the message's
  // cell is null, and the live region must fall empty, or a screen reader could still find the old
  // message there.
  EXPECT_EQ(table(line_helpers + R"JS(
    await waitFor(() => !find(".pd-keys").classList.contains("is-compact"));
    const wide = shownWhole(emptyCell());
    type(find(".pd-filter-input"), "");
    await waitFor(() => keyRow("EMPTY_ONE"));
    const quiet = await waitFor(() => announced() === "");
    return [wide, keyNames(), emptyCell(), find(".pd-keys").getAttribute("aria-rowcount"), quiet];
  )JS"),
            R"([[true,1,true,true,true,true],["API_KEY","DB_URL","EMPTY_ONE"],null,"4",true])");
}

TEST_F(KeyTableTest, AFileWithoutKeysSaysSoAndItsFirstKeyIsAddedFromTheAddRow) {
  // The file has to exist but be empty, so that it is listed in the tree and can be opened with no
  // key in it.
  root_.write("shop-api/.env.staging", "");
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // The row count is 2 before and after the add: first the header and the message, then the header
  // and FIRST_KEY. The count alone would not show the change, so the key names and the missing
  // message are checked with it.
  EXPECT_EQ(table(R"JS(
    await click(await waitFor(() => treeFile(".env.staging")));
    const cell = await waitFor(() => activeFile() === ".env.staging" && find(".pd-keys tbody td.pd-empty"));
    const told = await waitFor(() => announced() === cell.textContent);
    const before = [cell.textContent, drawnRows(), find(".pd-keys").getAttribute("aria-rowcount"), told];
    await click(find(".pd-add-bar"));
    type(await waitFor(() => find(".pd-add-row input[placeholder=KEY_NAME]")), "FIRST_KEY");
    type(find(".pd-add-row input[placeholder=value]"), "one");
    await click(find(".pd-add-row button", "Save"));
    await waitEl("h2", "Add Environment Key");
    await click(find("dialog[open] button", "Add Key & Sync"));
    await waitFor(() => keyRow("FIRST_KEY") && !find("dialog[open]"));
    const quiet = await waitFor(() => announced() === "");
    return [before, keyNames(), find(".pd-keys tbody td.pd-empty"), find(".pd-keys").getAttribute("aria-rowcount"), quiet];
  )JS"),
            R"([["This file has no keys yet.",0,"2",true],["FIRST_KEY"],null,"2",true])");
  // The first key goes at the very start of the empty file and ends in a newline, with no blank
  // line before it.
  EXPECT_EQ(read(".env.staging"), "FIRST_KEY=one\n");
}

// With 5000 keys the number of rows in the page must stay between 6 and 99 at the top, in the
// middle, at the end and under a filter, while the aria attributes still speak of the whole list.
// The timing script at the end leaves the filter empty after its keystrokes, because the later
// steps need K0003 drawn, and puts the page's own setTimeout back before it times the drags, so
// that their timers are not counted as ticks.
TEST_F(KeyTableTest, AFileOfThousandsOfKeysDrawsOnlyTheRowsInViewAndScrollsToItsLastKey) {
  root_.write("shop-api/.env.staging", numbered_keys(5000));
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // Row counts and indexes include the header: 5001 for the whole file, and K5000 has index 5001.
  // The filter K49 matches K4900 to K4999, 100 keys, which makes 101. Each scroll is followed by a
  // wait for a key that is whole in view, since rows are drawn some time after the list has moved.
  // Clearing the filter must bring K0001 back into view.
  EXPECT_EQ(table(R"JS(
    await openFile(".env.staging");
    const bounded = () => drawnRows() > 5 && drawnRows() < 100;
    const counts = [bounded(), find(".pd-keys").getAttribute("aria-rowcount")];
    scroller().scrollTop = scroller().scrollHeight;
    await waitFor(() => keyRow("K5000") && inList(keyRow("K5000")));
    const atEnd = [bounded(), keyRow("K0001") === null, keyRow("K5000").getAttribute("aria-rowindex")];
    scroller().scrollTop = (scroller().scrollHeight - scroller().clientHeight) / 2;
    await waitFor(() => keyRow("K2500") && inList(keyRow("K2500")));
    const middle = [bounded(), keyRow("K5000") === null];
    const filter = find(".pd-filter-input");
    type(filter, "K49");
    await waitFor(() => keyRow("K4900") && inList(keyRow("K4900")));
    const filtered = [bounded(), find(".pd-keys").getAttribute("aria-rowcount"), keyNames()[0]];
    type(filter, "");
    await waitFor(() => keyRow("K0001") && inList(keyRow("K0001")));
    return [counts, atEnd, middle, filtered, bounded()];
  )JS"),
            R"([[true,"5001"],[true,true,"5001"],[true,true],[true,"101","K4900"],true])");

  // How long the page takes to render a keystroke in the filter, a countdown tick, a change of
  // the busy flag and the start of a drag on this file, each from the state change to the layout
  // done. Printed for the record, never checked: speed targets live in the benchmark.
  std::cout << "[render times, ms] " << table(R"JS(
    const settle = async () => { for (let i = 0; i < 4; i++) await Promise.resolve(); void document.body.offsetHeight; };
    const timed = async (act) => { const t0 = performance.now(); act(); await settle(); return performance.now() - t0; };
    const summary = (list) => { const s = list.slice().sort((a, b) => a - b); return { max: +s[s.length - 1].toFixed(2), median: +s[s.length >> 1].toFixed(2), n: s.length }; };
    scroller().scrollTop = 0;
    await waitFor(() => keyRow("K0003") && inList(keyRow("K0003")));
    const filter = find(".pd-filter-input");
    const keystrokes = [];
    for (const text of ["K", "K4", "K49", "K4", "K", "", "K1", ""]) {
      keystrokes.push(await timed(() => type(filter, text)));
      await frames(2);
    }
    // The countdown's ticks run in timers of their own: time each timer's work to the layout.
    const ticks = [];
    const realSetTimeout = window.setTimeout;
    window.setTimeout = (fn, ms, ...rest) => realSetTimeout(() => {
      const t0 = performance.now();
      fn(...rest);
      settle().then(() => ticks.push(performance.now() - t0));
    }, ms);
    const busy = [];
    const eye = () => keyRow("K0003").querySelector("[data-tip='Reveal temporarily']");
    busy.push(await timed(() => eye().click()));
    await waitFor(() => keyRow("K0003").querySelector(".pd-countdown"));
    await sleep(3300);
    window.setTimeout = realSetTimeout;
    const drags = [];
    for (let i = 0; i < 5; i++) {
      const handle = handleOf("K0003");
      const [x, y] = centre(handle);
      pointer("pointerdown", handle, x, y);
      drags.push(await timed(() => pointer("pointermove", document, x, y + 12)));
      press(document, "Escape");
      await waitFor(() => !find(".pd-keys.is-sorting"));
      await frames(2);
    }
    // The same machine's speed at a fixed piece of plain script, to read the numbers against.
    const t0 = performance.now();
    let sum = 0;
    for (let i = 0; i < 5e6; i++) sum += i % 7;
    const reference = +(performance.now() - t0).toFixed(1);
    return { keystroke: summary(keystrokes), tick: summary(ticks.filter((ms) => ms < 1000)), busy: summary(busy),
             dragStart: summary(drags), plainLoop5e6: sum > 0 ? reference : 0 };
  )JS") << std::endl;
}

// The edit's box takes the focus and selects its text when the edit starts, and never again: its
// row drawn anew (the filter hid and showed it, it scrolled away and back) leaves the keystrokes
// typed into the filter in the filter, and the edit with its own value.
TEST_F(KeyTableTest, AnOpenEditNeverTakesTheFocusBackWhenItsRowIsDrawnAgain) {
  // All 300 names begin with K0, so the filter can grow from K to K0 and still show the edited
  // K0002. The list is also long enough for that row to leave the page when scrolled to the end.
  root_.write("shop-api/.env.staging", numbered_keys(300));
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // Synthetic key events type nothing, so the helper edits the focused input itself and sends an
  // input event. This makes a stolen focus visible: the letters would land in the edit's box
  // instead of the filter. The first "e" replaces the old value because all of it is selected, so
  // the box ends as "edit". The filter goes K, KX, K, K0 and, after the scrolling, K0002, which
  // leaves one row.
  EXPECT_EQ(table(R"JS(
    // A key pressed as the page gets it: into whatever has the focus, over its selected text.
    const key = (k) => {
      const el = document.activeElement;
      if (!el || el.tagName !== "INPUT") return;
      if (k === "Backspace") el.setRangeText("", Math.max(el.selectionStart - (el.selectionStart === el.selectionEnd ? 1 : 0), 0), el.selectionEnd, "end");
      else el.setRangeText(k, el.selectionStart, el.selectionEnd, "end");
      el.dispatchEvent(new Event("input", { bubbles: true }));
    };
    const keys = async (list) => { for (const k of list) { key(k); await frames(2); } };
    await openFile(".env.staging");
    await click(rowButton("K0002", "Edit"));
    const box = await waitFor(() => keyRow("K0002")?.querySelector("input"));
    const started = await waitFor(() => document.activeElement === box && box.selectionStart === 0 && box.selectionEnd === box.value.length);
    await keys(["e", "d", "i", "t"]);
    const filter = find(".pd-filter-input");
    filter.focus();
    // K shows every key, KX none, and back to K shows the edited row again.
    await keys(["K", "X", "Backspace", "0"]);
    await waitFor(() => keyRow("K0002"));
    await frames(4);
    const afterFilter = [filter.value, document.activeElement === filter];
    scroller().scrollTop = scroller().scrollHeight;
    await waitFor(() => !keyRow("K0002") && keyRow("K0300"));
    scroller().scrollTop = 0;
    await waitFor(() => keyRow("K0002")?.querySelector("input"));
    await frames(4);
    await keys(["0", "0", "2"]);
    await waitFor(() => keyNames().join() === "K0002");
    return [started, afterFilter, filter.value, document.activeElement === filter, keyRow("K0002").querySelector("input").value];
  )JS"),
            R"([true,["K0",true],"K0002",true,"edit"])");
}

// A row scrolled out of view is taken out of the page, and a focus inside it would drop to the
// page itself: Tab would start again from the top. The row holding the focus stays drawn.
TEST_F(KeyTableTest, TheRowHoldingTheFocusStaysDrawnWhereverTheListScrollsAndLetsGoWhenTheFocusLeaves) {
  root_.write("shop-api/.env.staging", numbered_keys(300));
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // Fewer than 40 rows at the far end proves that the focused row is kept by itself, not together
  // with everything between it and the view. The elements are compared by identity: a row drawn
  // anew with the same key would have lost the focus. The second half adds nothing to the result;
  // it passes when its last wait sees K0002 gone and K0300 drawn.
  EXPECT_EQ(table(R"JS(
    await openFile(".env.staging");
    const edit = rowButton("K0002", "Edit");
    edit.focus();
    // WebKit brings a newly focused element into view at its next frame; the scroll comes after.
    await frames(2);
    scroller().scrollTop = scroller().scrollHeight;
    await waitFor(() => keyRow("K0300"));
    await frames(4);
    const kept = [document.activeElement === edit, keyRow("K0002") !== null, drawnRows() < 40];
    // Once the focus has left the list, the row goes with the next scroll, as any other.
    find(".pd-filter-input").focus();
    scroller().scrollTop = 0;
    await waitFor(() => keyRow("K0001"));
    scroller().scrollTop = scroller().scrollHeight;
    await waitFor(() => !keyRow("K0002") && keyRow("K0300"));
    return kept;
  )JS"),
            "[true,true,true]");
}

// The row starts in the middle of a long list, so there are rows hidden both above and below the
// view. A drop position worked out from the pointer alone would find one of those and move the key
// to a place the user cannot see.
TEST_F(KeyTableTest, ADragReleasedOutsideTheVisiblePartOfTheListDoesNothing) {
  root_.write("shop-api/.env.staging", numbered_keys(60));
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // Each drag first moves 10 pixels and waits for the sorting class, so it has really begun before
  // the pointer leaves. The four release points are above the list, on its sticky header, near the
  // window's bottom edge and to the right of the list. The last drag, 50 pixels down and inside
  // the view, must open the dialog; without it the test would also pass if dragging did nothing at
  // all.
  EXPECT_EQ(table(R"JS(
    await openFile(".env.staging");
    await scrollToNumber(30);
    const outside = async (x, y) => {
      const handle = handleOf("K0030");
      const [hx, hy] = centre(handle);
      pointer("pointerdown", handle, hx, hy);
      pointer("pointermove", document, hx, hy + 10);
      await waitFor(() => find(".pd-keys.is-sorting"));
      pointer("pointermove", document, x, y);
      pointer("pointerup", document, x, y);
      await waitFor(() => !find(".pd-keys.is-sorting"));
      await frames(5);
      // Nothing asked, and the focus is on the handle of the key that was held.
      return find("dialog[open]") === null && document.activeElement === handleOf("K0030");
    };
    const s = rect(scroller());
    const x = centre(handleOf("K0030"))[0];
    // Above the view lie the rows scrolled away; below the card lies the page.
    const results = [await outside(x, s.top - 30), await outside(x, s.top + 10), await outside(x, innerHeight - 2),
                     await outside(s.right + 40, centre(handleOf("K0030"))[1])];
    // Inside the view the same drag asks to reorder.
    const handle = handleOf("K0030");
    const [hx, hy] = centre(handle);
    pointer("pointerdown", handle, hx, hy);
    pointer("pointermove", document, hx, hy + 10);
    pointer("pointermove", document, hx, hy + 50);
    pointer("pointerup", document, hx, hy + 50);
    await waitEl("h2", "Reorder Environment Keys");
    await click(find("dialog[open] button", "Cancel"));
    return results;
  )JS"),
            "[true,true,true,true]");
  // The one drag that asked to reorder was cancelled in its dialog, so the file must still hold
  // its first text byte for byte.
  EXPECT_EQ(read(".env.staging"), numbered_keys(60));
}

// Where the key lands depends on the row height and on how far the list scrolled, so no fixed
// neighbours can be expected. The script reports the rows on both sides of the gap as drawn, and
// the file is then checked against them.
TEST_F(KeyTableTest, ADragNearTheListsEdgeScrollsItAndDropsOnTheRowUnderThePointer) {
  root_.write("shop-api/.env.staging", numbered_keys(60));
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // The pointer is held 4 pixels above the list's bottom edge until the list has scrolled past
  // 600, and the rows are checked over six frames while it still moves. Moving the pointer to the
  // middle must stop the scrolling, which is tested by reading the same position again after 400
  // ms. The gap is the space of more than 20 pixels between two rows other than the held one, and
  // the pointer must lie inside it when the button is released.
  const std::string neighbours = table(R"JS(
    await openFile(".env.staging");
    const handle = handleOf("K0002");
    const [x, y] = centre(handle);
    const s = rect(scroller());
    pointer("pointerdown", handle, x, y);
    pointer("pointermove", document, x, y + 10);
    // Held at the bottom edge, the list scrolls on by itself.
    pointer("pointermove", document, x, s.top + scroller().clientHeight - 4);
    await waitFor(() => scroller().scrollTop > 600);
    // While the list scrolls on, the rows in view lie edge to edge, the held one among them in the
    // place it would take: none drawn over another, no gap between them.
    const tiled = () => {
      const top = rect(find(".pd-keys thead")).bottom, bottom = s.top + scroller().clientHeight;
      const shown = Array.from(document.querySelectorAll("tr[data-entry-id]"))
        .filter((tr) => rect(tr).bottom > top + 1 && rect(tr).top < bottom - 1).sort((a, b) => rect(a).top - rect(b).top);
      const edgeToEdge = shown.every((tr, i) => i === 0 || Math.abs(rect(tr).top - rect(shown[i - 1]).bottom) < 1);
      return edgeToEdge && shown.includes(keyRow("K0002")) && !!find(".pd-keys.is-scrolling");
    };
    const whileScrolling = [];
    for (let i = 0; i < 6; i++) { whileScrolling.push(tiled()); await frames(1); }
    const middle = s.top + (scroller().clientHeight + rect(find(".pd-keys thead")).height) / 2;
    pointer("pointermove", document, x, middle);
    await frames(3);
    const scrolled = scroller().scrollTop;
    await sleep(400);
    const stopped = scrolled === scroller().scrollTop;
    // The dragged row follows the pointer, and the gap it leaves is under the pointer too.
    const dragged = keyRow("K0002");
    const follows = rect(dragged).top <= middle + 12 && rect(dragged).bottom >= middle - 12;
    const others = Array.from(document.querySelectorAll("tr[data-entry-id]")).filter((tr) => tr !== dragged)
      .map((tr) => [tr.querySelector(".pd-key").textContent, rect(tr)]).sort((a, b) => a[1].top - b[1].top);
    let gap = null;
    for (let i = 1; i < others.length; i++) {
      if (others[i][1].top - others[i - 1][1].bottom > 20) gap = [others[i - 1][0], others[i][0], others[i - 1][1].bottom, others[i][1].top];
    }
    pointer("pointerup", document, x, middle);
    await waitEl("h2", "Reorder Environment Keys");
    await click(find("dialog[open] button", "Apply Order & Sync"));
    await waitFor("Keys reordered.");
    return [whileScrolling.every(Boolean), stopped, follows, gap[2] <= middle && gap[3] >= middle, gap[0], gap[1]];
  )JS");
  // [true,true,true,true,"Kxxxx","Kyyyy"]: the file now holds K0002 between the two rows.
  ASSERT_EQ(neighbours.substr(0, 21), "[true,true,true,true,") << neighbours;
  // The checked prefix is 21 characters long, so the opening quote is at 21 and the first name
  // fills 22 to 26. A quote, a comma and a quote follow, and the second name fills 30 to 34. This
  // holds only for names of five characters and after four true values, which the assertion before
  // has made sure of.
  const std::string above = neighbours.substr(22, 5);
  const std::string below = neighbours.substr(30, 5);
  const std::string file = read(".env.staging");
  // The equals sign keeps the search on the key's own entry. The position is the start of its
  // line, and both neighbour checks count from it.
  const auto at = file.find("K0002=");
  ASSERT_NE(at, std::string::npos) << file;
  // The character before K0002 is the newline that ends the line above, so the search for that
  // line's start begins two characters back. In "K0030=v30\nK0002=v2\n" K0002 is at 10, no newline
  // is found from 8 backwards, and npos + 1 wraps to 0, which is right where K0030 starts. The
  // line above must therefore be the row drawn above the gap, with nothing between.
  EXPECT_EQ(file.find(above + "="), file.rfind('\n', at - 2) + 1) << neighbours << "\n" << file;
  // The newline that ends K0002's own line is the first one found from its start, and the row
  // drawn below the gap must begin right after it.
  EXPECT_EQ(file.find(below + "="), file.find('\n', at) + 1) << neighbours << "\n" << file;
  // The list had scrolled more than 600 pixels before the drop, so the row above must come later
  // in the file than K0010. A drop that left the scrolling out of its sum would land among the
  // first rows.
  EXPECT_GT(file.find(above + "="), file.find("K0010=")) << "the drop landed where the list started";
}

// K0003 is carried through positions 3, 4, 5, a page further, 120, 1 and 2, and is put down there.
// Both ends of the file are thus reached from rows that were not drawn when the move began.
TEST_F(KeyTableTest, TheKeyboardMovesAPickedUpKeyByOneByAPageAndToEitherEndAndTheFileFollows) {
  root_.write("shop-api/.env.staging", numbered_keys(120));
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // The announcements are numbered by key press: 0 is the pick-up, 1 and 2 the arrows, 3 Page
  // Down, 4 End, 5 Home and 6 the last arrow. A page depends on the window and is worked out from
  // the measured rows: with room for 8 whole rows, position 5 becomes 13; with room for less than
  // one it still moves by one. The help text is hidden from view but still reaches a screen
  // reader, since aria-describedby may point at a hidden element.
  EXPECT_EQ(table(R"JS(
    await openFile(".env.staging");
    const handle = handleOf("K0003");
    const help = document.getElementById(handle.getAttribute("aria-describedby"));
    const page = Math.floor((scroller().clientHeight - rect(find(".pd-keys thead")).height) / rect(keyRow("K0001")).height);
    const said = [];
    const step = async (key) => { press(handle, key); await frames(3); said.push(announced()); };
    handle.focus();
    await step(" ");
    await step("ArrowDown");
    await step("ArrowDown");
    await step("PageDown");
    const paged = Number(/position (\d+) of/.exec(said[3])[1]) === 5 + Math.max(page, 1);
    await step("End");
    // Right under the last key, neither over it nor with a gap: drawn where the rows really are.
    await waitFor(() => keyRow("K0120") && atRest(keyRow("K0003")) && atRest(keyRow("K0120")));
    const atEnd = [document.activeElement === handle, inList(keyRow("K0003")),
                   Math.abs(rect(keyRow("K0003")).top - rect(keyRow("K0120")).bottom) < 0.5];
    await step("Home");
    await waitFor(() => atRest(keyRow("K0003")) && inList(keyRow("K0003")));
    await step("ArrowDown");
    press(handle, "Enter");
    await waitEl("h2", "Reorder Environment Keys");
    await click(find("dialog[open] button", "Apply Order & Sync"));
    await waitFor("Keys reordered.");
    await waitFor(() => keyNames().slice(0, 3).join() === "K0001,K0003,K0002");
    return [help.textContent, help.hidden, find(".pd-keys-card [aria-live]").getAttribute("aria-live"),
            said[0], said[1], said[2], paged, said[4], atEnd, said[5], said[6]];
  )JS"),
            R"(["To move this key, press Space or Enter, then the arrow keys, Page Up, Page Down, Home or End; )"
            R"(Space or Enter puts it down, Escape cancels.",true,"polite",)"
            R"("Picked up K0003 at line 3, position 3 of 120.","K0003 goes to line 4, position 4 of 120.",)"
            R"("K0003 goes to line 5, position 5 of 120.",true,)"
            R"("K0003 goes to line 120, position 120 of 120.",[true,true,true],)"
            R"("K0003 goes to line 1, position 1 of 120.",)"
            R"("K0003 goes to line 2, position 2 of 120."])");
  // Moving K0003 to position 2 changes only the first three lines; from K0004 on, the text must be
  // as it was written.
  std::string expected = "K0001=v1\nK0003=v3\nK0002=v2\n";
  const std::string rest = numbered_keys(120);
  expected += rest.substr(rest.find("K0004="));
  // The script returned after the notice and the new row order were seen, so the file is read once
  // the change is complete. The filtered script below starts from this order; its keys K0110 to
  // K0119 still stand on the lines their numbers name.
  EXPECT_EQ(read(".env.staging"), expected);

  // Filtered, the lines and positions told are still those of the whole file.
  EXPECT_EQ(table(R"JS(
    type(find(".pd-filter-input"), "K011");
    await waitFor(() => find(".pd-keys").getAttribute("aria-rowcount") === "11" && keyNames().slice(0, 4).join() === "K0110,K0111,K0112,K0113");
    const handle = handleOf("K0113");
    handle.focus();
    press(handle, " ");
    await frames(2);
    const picked = announced();
    press(handle, "ArrowUp");
    await frames(2);
    const moved = announced();
    press(handle, "Home");
    await frames(2);
    const home = announced();
    press(handle, "Escape");
    await frames(2);
    return [picked, moved, home, announced(), find("dialog[open]") === null];
  )JS"),
            R"(["Picked up K0113 at line 113, position 113 of 120.","K0113 goes to line 112, position 112 of 120.",)"
            R"("K0113 goes to line 110, position 110 of 120.","Reordering cancelled.",true])");
  // The filtered move was cancelled with Escape, so the file still holds the order that the first
  // move gave it.
  EXPECT_EQ(read(".env.staging"), expected);
}

// Rows drawn for the first time are measured frames after they are drawn (on a busy machine,
// after every other step of a move has run), and may then be taller than the table assumed. The
// key held by the keyboard is drawn from the sizes as they stand after each measurement, and is
// scrolled whole into view again when they move its place out of it.
TEST_F(KeyTableTest, AKeyHeldByTheKeyboardFollowsRowsMeasuredTallerThanAssumedAndStaysWholeInView) {
  // With 120 keys the last rows are far below the view when the file opens, so their real height
  // is unknown to the table until End brings them in.
  root_.write("shop-api/.env.staging", numbered_keys(120));
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // Tall enough that a key moved down by two rows stays in view without scrolling the list.
  ASSERT_TRUE(resize_window(window(), view(), 1280, 800));
  // The 14 pixels added to K0004 push K0005 down, and the held key must end up right under it
  // again without the list scrolling. The added style rule then makes indexes 100 to 119 taller;
  // indexes count from zero, so these are K0101 to K0120. The height comparison proves that the
  // rule took hold, as otherwise the check at the end would pass on rows of the assumed size.
  EXPECT_EQ(table(R"JS(
    await openFile(".env.staging");
    // Whole in view, right under the row drawn above its place.
    const placedUnder = (above) => keyRow(above) && atRest(keyRow("K0003")) && inList(keyRow("K0003")) &&
      Math.abs(rect(keyRow("K0003")).top - rect(keyRow(above)).bottom) < 1;
    const handle = handleOf("K0003");
    handle.focus();
    press(handle, " ");
    await frames(2);
    press(handle, "ArrowDown");
    press(handle, "ArrowDown");
    const over = await waitFor(() => placedUnder("K0005"));
    const scrolled = scroller().scrollTop;
    // A row it passed grows where it stands, as a late measurement finds it: the held key moves down with it.
    keyRow("K0004").style.paddingBottom = "14px";
    const followed = await waitFor(() => placedUnder("K0005"));
    const still = scroller().scrollTop === scrolled;
    // The last rows, never drawn yet, are taller than every row drawn before: End still shows the key whole.
    const sheet = Array.from(document.styleSheets).find((s) => s.cssRules.length > 0);
    const lastRows = Array.from({ length: 20 }, (_, i) => `.pd-keys tr[data-index="${100 + i}"]`).join(", ");
    sheet.insertRule(`${lastRows} { padding-bottom: 40px; }`, sheet.cssRules.length);
    press(handle, "End");
    const atEnd = await waitFor(() => placedUnder("K0120"));
    const tall = rect(keyRow("K0120")).height > rect(keyRow("K0003")).height;
    press(handle, "Escape");
    await waitFor(() => !find(".pd-keys.is-sorting"));
    return [over, followed, still, atEnd, tall, announced()];
  )JS"),
            R"([true,true,true,true,true,"Reordering cancelled."])");
  // Everything here was done with a held key that Escape let go, so nothing may have been written.
  EXPECT_EQ(read(".env.staging"), numbered_keys(120));
}

// The announcements name the line the key stands on (picked up) or lands on (moved, dropped) and,
// apart, its place among the file's keys: where the file has comments and blank lines a key put
// in a row's place does not always land on the line that row shows.
TEST_F(KeyTableTest, TheKeyboardReorderTellsTheLineTheKeyLandsOnAndThePositionAmongTheKeys) {
  root_.write("shop-api/.env.staging", "# shop\nA_ONE=1\n\n# second block\nB_TWO=2\nC_THREE=3\n\nD_FOUR=4\n");
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  EXPECT_EQ(table(R"JS(
    await openFile(".env.staging");
    const lineShown = (key) => keyRow(key).querySelector(".pd-cell-line").textContent;
    const shown = ["A_ONE", "B_TWO", "C_THREE", "D_FOUR"].map(lineShown);
    const handle = handleOf("D_FOUR");
    handle.focus();
    const said = [];
    for (const key of [" ", "ArrowUp", "ArrowUp", "Enter"]) {
      press(handle, key);
      await frames(2);
      said.push(announced());
    }
    await waitEl("h2", "Reorder Environment Keys");
    await click(find("dialog[open] button", "Apply Order & Sync"));
    await waitFor("Keys reordered.");
    await waitFor(() => keyNames().join() === "A_ONE,D_FOUR,B_TWO,C_THREE");
    return [shown, said, keyNames().map(lineShown)];
  )JS"),
            R"([["2","5","6","8"],["Picked up D_FOUR at line 8, position 4 of 4.",)"
            R"("D_FOUR goes to line 7, position 3 of 4.","D_FOUR goes to line 3, position 2 of 4.",)"
            R"("D_FOUR dropped: it goes to line 3, position 2 of 4."],["2","3","6","7"]])");
  // The key moves alone: the comment stays above B_TWO, and the blank line that stood before
  // D_FOUR is now the last line of the file.
  EXPECT_EQ(read(".env.staging"), "# shop\nA_ONE=1\nD_FOUR=4\n\n# second block\nB_TWO=2\nC_THREE=3\n\n");
}

// Another env file opens at its first keys, wherever the last one was scrolled; the same file
// read again after a change on disk keeps its place.
TEST_F(KeyTableTest, AnotherEnvFileOpensAtItsFirstKeysAndTheSameFileReadAgainKeepsItsPlace) {
  // The two files use different letters, so a wait for K0001 or L0001 cannot be met by rows left
  // over from the other file.
  root_.write("shop-api/.env.staging", numbered_keys(120));
  root_.write("shop-api/.env.local", numbered_keys(90, 'L'));
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // Where the list stands once a file's rows are drawn, and whether its first key then shows.
  const std::string opened = R"JS(
    const opened = async (name, first) => {
      await click(await waitFor(() => treeFile(name)));
      await waitFor(() => activeFile() === name && drawnRows() > 0);
      const top = scroller().scrollTop;
      return [top, top === 0 && !!(await waitFor(() => keyRow(first) && inList(keyRow(first))))];
    };
    const hash = () => find(".pd-keys-meta").textContent;
  )JS";
  // The list is left scrolled to K0060 on purpose: the next script checks that place after the
  // file has been read again.
  EXPECT_EQ(table(opened + R"JS(
    const first = await opened(".env.staging", "K0001");
    await scrollToNumber(60);
    return first;
  )JS"),
            "[0,true]");
  // One value is changed and no key is added or removed, so K0060 keeps its line and its place in
  // the list can be compared.
  std::string changed = numbered_keys(120);
  // The ten characters of K0119=v119 give way to nine. The search has to find them, since replace
  // throws on a position past the end.
  changed.replace(changed.find("K0119=v119"), 10, "K0119=new");
  root_.write("shop-api/.env.staging", changed);
  // The script waits until the text of the meta line changes, which shows that the new content has
  // arrived; checked earlier, the place would be kept simply because nothing had been read yet.
  // Then .env.local must open at 0 although the list was scrolled, and .env.staging must open at 0
  // again: its earlier place is kept across a new read, not across a visit to another file.
  EXPECT_EQ(table(opened + R"JS(
    const before = hash();
    await click(find(".pd-dashboard button[data-tip='Rescan Disk']"));
    await waitFor(() => hash() !== before);
    const kept = [scroller().scrollTop > 0, !!keyRow("K0060") && inList(keyRow("K0060"))];
    const other = await opened(".env.local", "L0001");
    await scrollToNumber(45, "L");
    return [kept, other, await opened(".env.staging", "K0001")];
  )JS"),
            "[[true,true],[0,true],[0,true]]");
}

// Two of the compared files have the same name in different folders, so a header that lost either
// part of its path could no longer tell them apart.
TEST_F(KeyTableTest, ComparisonHeadersKeepTheirFileNamesAndNoStatusChipIsCut) {
  // API_KEY is in all three files written here, while WEB_ONLY and API_ONLY each belong to one and
  // some values are empty, so the comparison has cells of different kinds to mark.
  root_.write("shop-api/apps/web/.env.local", "API_KEY=changeme\nWEB_ONLY=1\n");
  root_.write("shop-api/apps/api/.env.local", "API_KEY=changeme\nAPI_ONLY=\n");
  root_.write("shop-api/.env.example", "API_KEY=changeme\nDB_URL=\n");
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // All boxes are cleared before four are ticked in a set order, because the columns are expected
  // in that order. The first and last header cells are not files and are cut off. A path without a
  // folder has no folder part, and comparing undefined with 0 gives false, hence the two false
  // values. The search for a "placeholder" chip is needed because a check over an empty list of
  // chips would pass. Line breaks are removed from the drawn text, as a path may be laid out on
  // two lines.
  EXPECT_EQ(table(R"JS(
    await click(find(".pd-dashboard button[data-tip='Compare']"));
    await waitEl("h2", "Compare Env Files");
    const boxes = all("dialog[open] input[type=checkbox]");
    for (const box of boxes) if (box.checked) { box.click(); await frames(1); }
    for (const path of ["apps/api/.env.local", "apps/web/.env.local", ".env.example", ".env"]) {
      const box = boxes.find((b) => b.closest("label").textContent.trim() === path);
      box.click();
      await frames(1);
    }
    await click(find("dialog[open] button", "Compare Files"));
    await waitFor(() => find(".pd-compare tbody tr"));
    const heads = all(".pd-compare thead th").slice(1, -1);
    const whole = (el) => el.scrollWidth <= el.clientWidth;
    const chips = all(".pd-compare .chip");
    const chipsWhole = chips.every((chip) => {
      const c = rect(chip), cell = rect(chip.closest("td"));
      return whole(chip) && c.left >= cell.left && c.right <= cell.right;
    });
    // Shown as they are, not in capitals (innerText is the text as drawn).
    return [heads.map((th) => th.dataset.tip), heads.map((th) => th.innerText.replace(/\n/g, "")), heads.map((th) => whole(th.querySelector(".pd-path-name"))),
            heads.map((th) => th.querySelector(".pd-path-dir")?.clientWidth > 0),
            chips.some((chip) => chip.textContent === "placeholder"), chipsWhole];
  )JS"),
            R"([["apps/api/.env.local","apps/web/.env.local",".env.example",".env"],)"
            R"(["apps/api/.env.local","apps/web/.env.local",".env.example",".env"],[true,true,true,true],)"
            R"([true,true,false,false],true,true])");
}

}  // namespace
}  // namespace mirovan::testing
