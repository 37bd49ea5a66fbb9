// The page at the window sizes people use, from a wide screen down to a small window: a long
// revealed value and its edit box read whole, every control stays within reach, and the notice
// never lies over the dashboard's summary.
#include <string>
#include <utility>
#include <vector>

#include "app/gtk/ui_flow_fixture.hpp"

namespace mirovan::testing {
namespace {

// A value far longer than the Value column is wide at any of the sizes.
constexpr const char* kLongUrl =
    "postgresql://app_user:s3cr3t-p4ss@db.internal.example.com:5432/"
    "production_db?sslmode=require&application_name=shop";

constexpr const char* kSizeHelpers = R"JS(
const rect = (el) => el.getBoundingClientRect();
const frames = (n) => new Promise((resolve) => { const step = (k) => k === 0 ? resolve() : requestAnimationFrame(() => step(k - 1)); step(n); });
// Whole inside the window and the one the pointer would hit at its centre.
const inWindow = (el) => { const r = rect(el); return r.width > 0 && r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5; };
const hits = (el) => { const r = rect(el); const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return !!at && (el === at || el.contains(at)); };
// Brings `el` into view the way the browser does for the keyboard focus, then says whether it shows whole.
async function reach(el) {
  el.scrollIntoView({ block: "nearest", inline: "nearest" });
  await frames(2);
  return inWindow(el) && hits(el);
}
async function quiet() {
  const dismiss = find(".notice-bar button[data-tip='Dismiss notification']");
  if (dismiss) dismiss.click();
  await waitFor(() => noticeText() === "");
}
)JS";

class SizesTest : public UiFlowTest {
 protected:
  void SetUp() override {
    UiFlowTest::SetUp();
    root_.write("shop-api/.env", env_text() + "DATABASE_URL=" + kLongUrl + "\n");
  }
  std::string sized(const std::string& body) { return page(std::string(kSizeHelpers) + body); }
};

const std::vector<std::pair<int, int>> kSizes = {{1280, 800}, {800, 600}, {640, 800}};

TEST_F(SizesTest, ALongRevealedValueShowsWholeAndItsEditBoxTakesTheRowsWidthAtEverySize) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  for (const auto& [width, height] : kSizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ASSERT_TRUE(resize_window(window(), view(), width, height));
    EXPECT_EQ(sized(R"JS(
      const row = () => keyRow("DATABASE_URL");
      if (!row().querySelector(".pd-revealed")) await click(row().querySelector("[data-tip='Reveal temporarily']"));
      const value = await waitFor(() => row().querySelector(".pd-revealed"));
      const shown = await reach(value);
      // Nothing of it is cut: no sideways overflow, and every line of the text lies inside the box
      // (a value too long for its few lines scrolls inside them).
      const box = rect(value);
      const text = document.createRange();
      text.selectNodeContents(value);
      const lines = Array.from(text.getClientRects());
      const inside = lines.every((line) => line.left >= box.left - 0.5 && line.right <= box.right + 0.5);
      const reachable = value.scrollHeight <= value.clientHeight + 1 || getComputedStyle(value).overflowY === "auto";
      const whole = [value.textContent === )JS" +
                    json_string(kLongUrl) + R"JS(, shown, value.scrollWidth <= value.clientWidth, inside, reachable];

      // The edit box holds the value across the row, not in the Value column's share of it.
      await click(rowButton("DATABASE_URL", "Edit"));
      const input = await waitFor(() => row().querySelector("input"));
      const edit = [await reach(input), rect(input).width >= 0.7 * rect(row()).width, input.value === value.textContent];
      await click(rowButton("DATABASE_URL", "Cancel"));
      await waitFor(() => !row().querySelector("input"));
      return [whole, edit];
    )JS"),
              "[[true,true,true,true,true],[true,true,true]]");
  }
}

TEST_F(SizesTest, DeepInTheTreeAFilesModeKeepsClearOfItsKeyCountAndItsNameKeepsTheRowsWidth) {
  std::string many;
  for (int i = 1; i <= 120; ++i) many += "K" + std::to_string(i) + "=v\n";
  for (const char* path :
       {"apps/api/config/.env.test", "apps/api/config/.env.staging", "services/billing/deploy/eu/.env.production",
        "services/billing/deploy/eu/k8s/.env.preview"}) {
    root_.write(std::string("shop-api/") + path, many);
  }
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  for (const auto& [width, height] : kSizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ASSERT_TRUE(resize_window(window(), view(), width, height));
    EXPECT_EQ(sized(R"JS(
      await frames(2);
      const whole = (el) => el.scrollWidth <= el.clientWidth;
      const crowded = [];
      for (const row of all(".pd-tree-file")) {
        const name = row.querySelector(".pd-tree-file-name"), count = row.querySelector(".pd-tree-file-count"), mode = row.querySelector(".pd-mode");
        const box = rect(row), right = box.right - parseFloat(getComputedStyle(row).paddingRight);
        const [n, c, m] = [rect(name), rect(count), rect(mode)];
        // Side by side with a gap, or the mode on a line of its own; both whole, inside the row; the
        // name as wide as the row lets it be.
        const apart = m.left >= c.right + 6 || m.top >= c.bottom;
        const fine = apart && whole(count) && whole(mode) && m.right <= right + 0.5 && c.right <= right + 0.5 && n.right >= right - 0.5;
        if (!fine) crowded.push(row.dataset.tip);
      }
      return [all(".pd-tree-file").length, crowded];
    )JS"),
              "[7,[]]");
  }
}

TEST_F(SizesTest, InASmallWindowEveryControlOfTheFrameIsReachableByScrolling) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{600, 500}, {480, 400}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ASSERT_TRUE(resize_window(window(), view(), width, height));
    EXPECT_EQ(sized(R"JS(
      await quiet();
      // The rows drawn now stand for the list: the others come into view as it scrolls.
      const controls = all(".frame button, .frame input, .frame select").filter((el) => !el.closest("dialog"));
      const out = [];
      for (const el of controls) if (!(await reach(el))) out.push(el.getAttribute("aria-label") || el.dataset.tip || el.textContent.trim() || el.placeholder);
      // At least one key row shows whole with its actions at once.
      const row = keyRow("API_KEY");
      const rowShown = await reach(row) && hits(rowButton("API_KEY", "Edit"));
      return [controls.length > 20, out, rowShown];
    )JS"),
              "[true,[],true]");
  }
}

TEST_F(SizesTest, InASmallWindowTheComparisonAndTheDialogsButtonsAreReachableByScrolling) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_TRUE(resize_window(window(), view(), 600, 500));
  EXPECT_EQ(sized(R"JS(
    await click(find(".pd-dashboard button[data-tip='Compare']"));
    await waitEl("h2", "Compare Env Files");
    await click(find("dialog[open] button", "Compare Files"));
    await waitFor(() => all(".pd-compare tbody tr").length === 5);
    const out = [];
    // The table is wider than the dialog here: it scrolls sideways, each cell into view in turn.
    for (const el of [...all(".pd-compare th, .pd-compare td"), ...all("dialog[open] button, dialog[open] input")]) {
      if (!(await reach(el))) out.push(el.textContent.trim() || el.getAttribute("aria-label"));
    }
    // The table keeps its whole height, its last row clear of the sideways scrollbar, and the
    // dialog's body scrolls, rather than a sliver of rows scrolling inside the table's frame.
    const frame = find(".pd-compare-frame");
    const whole = frame.scrollHeight <= frame.clientHeight + 1;
    await click(find("dialog[open] .pd-tools-foot button", "Cancel"));
    await waitFor(() => !find("dialog[open]"));
    return [out, whole];
  )JS"),
            "[[],true]");
}

// The notice never lies over the summary strip, and without a notice no room is kept for one:
// the strip starts right under the header.
TEST_F(SizesTest, TheNoticeNeverLiesOverTheSummaryStripAndTakesNoRoomWhenThereIsNone) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  for (const auto& [width, height] : kSizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ASSERT_TRUE(resize_window(window(), view(), width, height));
    EXPECT_EQ(sized(R"JS(
      await quiet();
      const gap = () => rect(find(".pd-summary")).top - rect(find(".frame-header")).bottom;
      const before = gap();
      await click(find(".pd-dashboard button[data-tip='Rescan Disk']"));
      const bar = await waitFor(() => noticeText().startsWith("Rescan:") && find(".notice-bar"));
      const summary = rect(find(".pd-summary"));
      const parts = all(".pd-summary > *");
      const shown = [rect(bar).bottom <= summary.top, parts.every(hits), inWindow(find(".pd-summary"))];
      await click(find(".notice-bar button[data-tip='Dismiss notification']"));
      await quiet();
      return [before <= 16, shown, gap() === before];
    )JS"),
              "[true,[true,true,true],true]");
  }
}

}  // namespace
}  // namespace mirovan::testing
