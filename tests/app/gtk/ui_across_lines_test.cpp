// A value written across lines (a public key in quotes) in the real window: revealed with its line
// breaks, whole, in both themes and at the sizes people use; copied whole; edited in a box of
// lines that keeps them, and saved back across lines.
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/gtk/ui_flow_fixture.hpp"

namespace mirovan::testing {
namespace {

// The env file of a web app's development setup, with a public key in quotes across nine lines.
std::string key_file() {
  // Opened as binary so that the line breaks reach the tests byte for byte. A file that can't be
  // opened gives an empty string here, not an error.
  std::ifstream in(std::string(MIROVAN_SOURCE_DIR) + "/tests/fixtures/multiline/excalidraw-shape.env.development",
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr const char* kKey = "VITE_APP_PLUS_EXPORT_PUBLIC_KEY";

// The key's value as the file holds it between its quotes.
std::string key_value() {
  const std::string text = key_file();
  // The value starts after the name, the equals sign and the opening quote: the name has 31
  // characters, so 33 past the match. It ends before the next quote, so the value itself must hold
  // none.
  const std::size_t open = text.find(std::string(kKey) + "=\"") + std::string(kKey).size() + 2;
  return text.substr(open, text.find('"', open) - open);
}

// drawnLines walks the element's first text node by offset, adding one for each line break: a
// first line of 26 characters is measured as 0 to 26 and the next starts at 27. This needs the
// whole value in one text node and at least one visible box per line. The first box of a line
// gives `left`; later boxes go to `rest`, which is empty when the line did not wrap.
constexpr const char* kHelpers = R"JS(
const rect = (el) => el.getBoundingClientRect();
const frames = (n) => new Promise((resolve) => { const step = (k) => k === 0 ? resolve() : requestAnimationFrame(() => step(k - 1)); step(n); });
const inWindow = (el) => { const r = rect(el); return r.width > 0 && r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5; };
async function reach(el) {
  el.scrollIntoView({ block: "nearest", inline: "nearest" });
  await frames(2);
  return inWindow(el);
}
const row = () => keyRow("VITE_APP_PLUS_EXPORT_PUBLIC_KEY");
// The key's row in view, the filter narrowing the list to it.
async function shownRow() {
  const filter = find(".pd-filter-input");
  if (filter.value !== "PUBLIC_KEY") type(filter, "PUBLIC_KEY");
  return await waitFor(row);
}
async function revealed() {
  await shownRow();
  if (!row().querySelector(".pd-revealed")) await click(row().querySelector("[data-tip='Reveal temporarily']"));
  return await waitFor(() => row().querySelector(".pd-revealed"));
}
// Each line of the value as drawn: the top and bottom of the boxes of its characters, and the left
// edge of its first box and of those that go on beneath it.
function drawnLines(el) {
  const text = el.firstChild;
  const lines = [];
  let at = 0;
  for (const line of text.data.split("\n")) {
    const range = document.createRange();
    range.setStart(text, at);
    range.setEnd(text, at + line.length);
    const boxes = Array.from(range.getClientRects()).filter((box) => box.width > 0);
    lines.push({ top: Math.min(...boxes.map((b) => b.top)), bottom: Math.max(...boxes.map((b) => b.bottom)),
                 left: boxes[0].left, rest: boxes.slice(1).map((b) => b.left) });
    at += line.length + 1;
  }
  return lines;
}
)JS";

class AcrossLinesTest : public UiFlowTest {
 protected:
  void SetUp() override {
    UiFlowTest::SetUp();
    // This has to follow the base set-up, which writes a shorter .env to the same path. env_text()
    // ends in a line break, so the fixture's first line does not run on from EMPTY_ONE.
    root_.write("shop-api/.env", env_text() + key_file());
  }
  std::string with_helpers(const std::string& body) {
    // The value goes in as a JSON string, whose escaped line breaks keep the script literal on one
    // line while VALUE holds real ones.
    return page(std::string(kHelpers) + "const VALUE = " + json_string(key_value()) + ";\n" + body);
  }

  // The text on the clipboard once it is `expected`, else what it held when the wait ran out.
  static std::string clipboard_once(const std::string& expected) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    std::string held;
    // Up to 400 rounds with 25 ms of sleep between them, so about ten seconds before giving up.
    // Each round first runs the pending main loop events without blocking, since the copy can't
    // arrive while this thread only sleeps.
    for (int i = 0; i < 400 && held != expected; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      gchar* text = gtk_clipboard_wait_for_text(clipboard);
      held = text != nullptr ? text : "";
      g_free(text);
      if (held != expected) g_usleep(25 * 1000);
    }
    return held;
  }
};

const std::vector<std::pair<int, int>> kSizes = {{1280, 800}, {800, 600}};

TEST_F(AcrossLinesTest, ARevealedValueShowsEachOfItsLinesOnALineOfItsOwnWholeAtEverySizeInBothThemes) {
  // A failed ASSERT inside create_workspace() only returns from that method; this wrapper is what
  // stops the test too, before it runs scripts against a page with no workspace.
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_EQ(key_value().find("-----BEGIN PUBLIC KEY-----\nMIIBIjAN"), 0u);
  for (const char* theme : {"Light", "Dark"}) {
    for (const auto& [width, height] : kSizes) {
      SCOPED_TRACE(std::string(theme) + " " + std::to_string(width) + "x" + std::to_string(height));
      ASSERT_TRUE(resize_window(window(), view(), width, height));
      // The nine results are in the order of the `result` array. A line may wrap only in the
      // narrow window: at 1280 none may, at 800 at least one must. Wrapped parts must start more
      // than 8 pixels right of the box's edge. The script hides the value again before returning,
      // so the next size or theme reveals it afresh.
      EXPECT_EQ(with_helpers(std::string("await click(find(\".theme-choice[aria-label='") + theme + "']\"));\n" + R"JS(
        await waitFor(() => document.documentElement.classList.contains("dark") === (find(".theme-choice.active").getAttribute("aria-label") === "Dark"));
        const value = await revealed();
        const shown = await reach(value);
        // Each line starts below the one before (never run on after it), at the box's left edge,
        // the whole text can be scrolled to inside the box, nothing is cut sideways
        // and a line too long for the box goes on indented beneath it.
        const lines = drawnLines(value);
        const below = lines.every((line, i) => i === 0 || line.top >= lines[i - 1].bottom - 0.5);
        const edge = rect(value).left;
        const indented = lines.every((line) => Math.abs(line.left - edge) < 1.5 && line.rest.every((left) => left > edge + 8));
        const wrapped = lines.some((line) => line.rest.length > 0);
        const style = getComputedStyle(value);
        const reachable = value.scrollHeight <= value.clientHeight + 1 || style.overflowY === "auto";
        const readable = style.color !== style.backgroundColor && style.whiteSpace === "pre-wrap";
        const result = [value.textContent === VALUE, lines.length, shown, below, indented, wrapped === (innerWidth < 1000), reachable, value.scrollWidth <= value.clientWidth, readable];
        await click(row().querySelector("[data-tip='Reveal temporarily']"));
        await waitFor(() => !row().querySelector(".pd-revealed"));
        return result;
      )JS"),
                "[true,9,true,true,true,true,true,true,true]");
    }
  }
}

TEST_F(AcrossLinesTest, CopyingARevealedValueGivesItWholeWithItsLineBreaks) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  // The user's selection of the whole value: every character of it, the hidden lines too.
  ASSERT_EQ(with_helpers(R"JS(
    const value = await revealed();
    const range = document.createRange();
    range.selectNodeContents(value);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    return getSelection().toString() === VALUE;
  )JS"),
            "true");
  // The command copies whatever the page has selected, so it must directly follow the script that
  // selects. It returns before the copy is done, hence the polling below.
  webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_COPY);
  EXPECT_EQ(clipboard_once(key_value()), key_value());
}

TEST_F(AcrossLinesTest, AValueAcrossLinesIsEditedInABoxOfLinesAndSavedBackAcrossLines) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  const std::string old_value = key_value();
  const std::string last = "ywIDAQAB\n";
  std::string new_value = old_value;
  // One character changes and the line break stays, so the new value has the same length and the
  // same nine lines.
  new_value.replace(new_value.find(last), last.size(), "ywIDAQAC\n");
  // dispatchEvent returns false when a handler cancels the event, so `kept` being true means that
  // Shift+Enter was left to the text box, and `asked` being false that it opened no dialog. A
  // synthetic key press inserts no text, so type() sets the new value as a whole.
  EXPECT_EQ(with_helpers(R"JS(
    const press = (el, key, shiftKey = false) => el.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true }));
    await shownRow();
    await click(rowButton("VITE_APP_PLUS_EXPORT_PUBLIC_KEY", "Edit"));
    const box = await waitFor(() => row().querySelector("textarea"));
    const fetched = [box.value === VALUE, box.rows, await reach(box), document.activeElement === box];
    // Shift+Enter is a new line of the value, Enter asks to save it.
    const kept = press(box, "Enter", true);
    const asked = !!find("dialog[open]");
    type(box, )JS" + json_string(new_value) +
                         R"JS();
    press(box, "Enter");
    await waitEl("h2", "Save Key Changes");
    await click(find("dialog[open] button", "Save & Sync"));
    await waitFor("Value encrypted and saved.");
    await waitFor(() => !find("dialog[open]") && !row().querySelector("textarea"));
    const shown = await revealed();
    return [fetched, kept, asked, shown.textContent === )JS" +
                         json_string(new_value) + R"JS(, row().querySelector(".pd-cell-line").textContent];
  )JS"),
            "[[true,9,true,true],true,false,true,\"13\"]");
  // Built from the same text that SetUp() wrote, with the value alone swapped, so the quotes and
  // every other line must come back unchanged.
  std::string expected = env_text() + key_file();
  expected.replace(expected.find(old_value), old_value.size(), new_value);
  EXPECT_EQ(read_env(), expected);
}

}  // namespace
}  // namespace mirovan::testing
