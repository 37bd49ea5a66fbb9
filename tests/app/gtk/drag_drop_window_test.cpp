// Real drags from another X client onto the window: a small GTK program offers the drag and
// xdotool moves the pointer through the X server, so the window sees the XDND protocol exactly
// as it does from a file manager or a browser.
#include <string>
#include <vector>

#include "app/gtk/window_harness.hpp"
#include "shared/json_writer.hpp"

namespace mirovan::testing {
namespace {

class DragFromAnotherClient : public ShellTest {
 protected:
  // Drags from the source window (offering `target` with `data`) to the middle of the main
  // window and drops there; true when the source says the drag ended.
  bool drag_and_drop(const std::string& target, const std::vector<std::string>& data, bool* dropped = nullptr) {
    std::vector<std::string> args = {MIROVAN_DRAG_SOURCE, "1000", "100", target};
    args.insert(args.end(), data.begin(), data.end());
    Child source(args);
    if (!source.started() || source.next_line() != "ready") return false;
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window())), &x, &y);
    // Small steps: each motion is one XDND position message to whichever window is below.
    // Small steps, each a moment apart: every motion is one XDND position message to the window
    // below, which answers whether it takes the drop before the button is let go.
    std::vector<std::string> moves = {"xdotool", "mousemove", "1100", "200", "mousedown", "1"};
    const int path[][2] = {{1090, 190},        {1000, 250},        {x + 600, y + 300},
                           {x + 400, y + 300}, {x + 405, y + 305}, {x + 410, y + 310}};
    for (const auto& at : path) {
      moves.insert(moves.end(), {"mousemove", std::to_string(at[0]), std::to_string(at[1]), "sleep", "0.3"});
    }
    moves.insert(moves.end(), {"mouseup", "1"});
    Child pointer(moves);
    const bool moved = pointer.started() && pointer.finished();
    const std::string ended = source.next_line();
    if (dropped != nullptr) *dropped = ended == "ended 1";
    return moved && ended.rfind("ended ", 0) == 0;
  }
};

TEST_F(DragFromAnotherClient, AFileDroppedOnTheWindowReachesThePageWithItsPath) {
  TempDir project;
  project.write(".env", "A=1\n");
  const std::string path = project.str() + "/.env";
  run_js(
      "window.drops = []; window.__MIROVAN_INTERNALS__.listen('mirovan://drag-drop', (p) => drops.push(p));"
      "return null");
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  bool dropped = false;
  ASSERT_TRUE(drag_and_drop("text/uri-list", {uri}, &dropped));
  g_free(uri);
  EXPECT_TRUE(dropped);
  ASSERT_TRUE(iterate_until([&] { return run_js("return drops.length") != "0"; }));
  EXPECT_EQ(run_js("return drops.map((d) => d.paths)"), "[[" + json_string(path) + "]]");
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "mirovan://localhost/index.html");
}

TEST_F(DragFromAnotherClient, ADragOfferingOnlyAUrlOrTextNeverLeavesThePage) {
  TempDir secrets;
  secrets.write("secret.txt", "SECRET_MARKER_5d1c\n");
  const std::string file_url = "file://" + secrets.str() + "/secret.txt";
  struct Case {
    const char* target;
    std::vector<std::string> data;
    bool loads;  // WebKit's own handling of the drop asks to load the URL
  };
  const Case cases[] = {
      {"_NETSCAPE_URL", {file_url, "secret"}, true},
      {"text/plain", {file_url}, false},
      {"text/plain", {"data:text/html,<p>SECRET_MARKER_5d1c</p>"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.data[0]);
    NavigationLog log;
    // The first drop a fresh web process sees does not always start a load; a few tries settle it.
    for (int attempt = 0; attempt < 3 && (attempt == 0 || (c.loads && !log.saw(c.data[0]))); ++attempt) {
      bool dropped = false;
      ASSERT_TRUE(drag_and_drop(c.target, c.data, &dropped));
      EXPECT_TRUE(dropped);
    }
    EXPECT_EQ(log.saw(c.data[0]), c.loads);
    // A load that got through replaces the page a moment after it was allowed; give it that moment.
    iterate_until([] { return false; }, 1);
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "mirovan://localhost/index.html");
    EXPECT_EQ(run_js("return location.href"), "\"mirovan://localhost/index.html\"");
    EXPECT_EQ(run_js("return [document.body.innerText, ...Array.from(document.querySelectorAll('input, textarea'),"
                     " (e) => e.value)].some((t) => t.includes('SECRET_MARKER_5d1c'))"),
              "false");
  }
}

}  // namespace
}  // namespace mirovan::testing
