// The main road with the keyboard alone: every step is a key press sent through GDK to the real
// window (or to the real file chooser), as a keyboard user's presses arrive. The page is only
// read, never clicked by script (one test clicks through the X server, as a pointer does), and Tab
// never leaves an open dialog.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/gtk/keyboard_fixture.hpp"

namespace mirovan::testing {
namespace {

// Types a path into the next file chooser as a keyboard user does: Ctrl+L, the path, Enter. The
// chooser runs its own loop, so this runs from a timeout inside it (pass it to g_timeout_add).
struct ChooserTyping {
  explicit ChooserTyping(std::string path) : path(std::move(path)) {}
  std::string path;
  int step = 0;
  bool done = false;
};
gboolean type_into_chooser(gpointer data) {
  auto* typing = static_cast<ChooserTyping*>(data);
  GtkWidget* chooser = visible_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
  if (chooser == nullptr) return G_SOURCE_CONTINUE;
  // A few ticks between the steps let the chooser load its folder and open the location box.
  switch (typing->step++) {
    case 3: send_key(chooser, GDK_KEY_l, GDK_CONTROL_MASK); break;
    case 6: send_text(chooser, typing->path); break;
    case 9:
      send_key(chooser, GDK_KEY_Return);
      typing->done = true;
      return G_SOURCE_REMOVE;
    default: break;
  }
  return G_SOURCE_CONTINUE;
}

class KeyboardRoadTest : public KeyboardTest {};

TEST_F(KeyboardRoadTest, TheMainRoadWorksWithTheKeyboardAloneAndTabNeverLeavesAnOpenDialog) {
  const std::string env_path = std::filesystem::canonical(project_dir() + "/.env").string();

  // Import by the picker: "Open .env File", then the path typed into the file chooser.
  wait(R"(() => find("button", "Open .env File"))");
  ASSERT_NO_FATAL_FAILURE(tab_to("Open .env File"));
  ChooserTyping typing(env_path);
  const guint typing_source = g_timeout_add(100, type_into_chooser, &typing);
  press(GDK_KEY_Return);
  if (!iterate_until([&] { return typing.done; })) g_source_remove(typing_source);
  ASSERT_TRUE(typing.done) << "no file chooser came up";

  // The create-workspace dialog: the passphrase field has the focus and Tab stays inside.
  wait(R"("Create encrypted workspace")");
  EXPECT_EQ(focus(), "\"At least 8 characters\"");
  EXPECT_EQ(keys("return find('dialog[open] .info-box .small').textContent;"), "\"Env file\"");
  type(kPassphrase);
  press(GDK_KEY_Tab);
  EXPECT_EQ(focus(), "\"Re-enter passphrase\"");
  type(kPassphrase);
  ASSERT_NO_FATAL_FAILURE(expect_tab_stays_in_dialog());
  ASSERT_NO_FATAL_FAILURE(tab_to("Re-enter passphrase"));
  press(GDK_KEY_Return);
  wait(R"("Workspace encrypted and project imported.")");

  // Open a file from the tree: Tab enters it on the chosen file.
  ASSERT_NO_FATAL_FAILURE(tab_to(".env"));
  press(GDK_KEY_Return);
  wait(R"(() => activeFile() === ".env" && keyRow("EMPTY_ONE"))");

  // Reveal one value.
  ASSERT_NO_FATAL_FAILURE(tab_to("Reveal temporarily: API_KEY"));
  press(GDK_KEY_Return);
  wait(R"(() => keyRow("API_KEY").querySelector(".pd-revealed"))");
  EXPECT_EQ(keys(R"(return keyRow("API_KEY").querySelector(".pd-revealed").textContent;)"), json_string(kApiKey));

  // Edit and save: the value box takes the focus; the confirmation starts on Cancel.
  ASSERT_NO_FATAL_FAILURE(tab_to("Edit"));
  press(GDK_KEY_Return);
  wait(R"(() => document.activeElement?.matches("tr input"))");
  press(GDK_KEY_a, GDK_CONTROL_MASK);
  type("edited-by-keyboard");
  press(GDK_KEY_Return);
  wait(R"(() => topDialog()?.querySelector("h2")?.textContent === "Save Key Changes")");
  EXPECT_EQ(focus(), "\"Cancel\"");
  ASSERT_NO_FATAL_FAILURE(expect_tab_stays_in_dialog());
  ASSERT_NO_FATAL_FAILURE(tab_to("Save & Sync"));
  press(GDK_KEY_Return);
  wait(R"("Value encrypted and saved.")");
  wait(R"(() => !find("dialog[open]"))");
  EXPECT_NE(focus(), "\"(body)\"");
  EXPECT_EQ(read_env(), std::string("API_KEY=edited-by-keyboard\nDB_URL=") + kDbUrl + "\nEMPTY_ONE=\n");

  // Add a key: the key box, Tab to the value box, Enter, then confirm.
  ASSERT_NO_FATAL_FAILURE(tab_to("Add Key"));
  press(GDK_KEY_Return);
  wait(R"(() => document.activeElement?.placeholder === "KEY_NAME")");
  type("NEW_KEY");
  press(GDK_KEY_Tab);
  EXPECT_EQ(focus(), "\"Value\"");
  type("new-value");
  press(GDK_KEY_Return);
  wait(R"(() => topDialog()?.querySelector("h2")?.textContent === "Add Environment Key")");
  ASSERT_NO_FATAL_FAILURE(expect_tab_stays_in_dialog());
  ASSERT_NO_FATAL_FAILURE(tab_to("Add Key & Sync"));
  press(GDK_KEY_Return);
  wait(R"(() => keyRow("NEW_KEY") && !find("dialog[open]"))");

  // Delete a key: the focus moves on to the next row, not to the page.
  ASSERT_NO_FATAL_FAILURE(tab_to("Delete key: EMPTY_ONE"));
  press(GDK_KEY_Return);
  wait(R"(() => topDialog()?.querySelector("h2")?.textContent === "Delete Environment Key")");
  EXPECT_EQ(focus(), "\"Cancel\"");
  ASSERT_NO_FATAL_FAILURE(expect_tab_stays_in_dialog());
  ASSERT_NO_FATAL_FAILURE(tab_to("Delete Key"));
  press(GDK_KEY_Return);
  wait(R"(() => !keyRow("EMPTY_ONE") && !find("dialog[open]"))");
  EXPECT_EQ(keys(R"(return !!document.activeElement.closest("tr[data-entry-id]");)"), "true") << focus();
  EXPECT_EQ(read_env(), std::string("API_KEY=edited-by-keyboard\nDB_URL=") + kDbUrl + "\nNEW_KEY=new-value\n");

  // Reorder: pick NEW_KEY up by its handle, move it up twice, drop, confirm.
  ASSERT_NO_FATAL_FAILURE(tab_to("Drag to reorder: NEW_KEY"));
  press(GDK_KEY_space);
  press(GDK_KEY_Up);
  press(GDK_KEY_Up);
  press(GDK_KEY_space);
  wait(R"(() => topDialog()?.querySelector("h2")?.textContent === "Reorder Environment Keys")");
  ASSERT_NO_FATAL_FAILURE(expect_tab_stays_in_dialog());
  ASSERT_NO_FATAL_FAILURE(tab_to("Apply Order & Sync"));
  press(GDK_KEY_Return);
  wait(R"("Keys reordered.")");
  EXPECT_EQ(read_env(), std::string("NEW_KEY=new-value\nAPI_KEY=edited-by-keyboard\nDB_URL=") + kDbUrl + "\n");

  // Lock, then unlock with the passphrase typed and Enter.
  ASSERT_NO_FATAL_FAILURE(tab_to("Lock workspace"));
  press(GDK_KEY_Return);
  wait(R"("Unlock your local encrypted workspace")");
  ASSERT_NO_FATAL_FAILURE(tab_to("Workspace passphrase"));
  type(kPassphrase);
  press(GDK_KEY_Return);
  wait(R"(() => find(".frame"))");
  EXPECT_EQ(keys("return SECRETS.filter((s) => document.documentElement.outerHTML.includes(s));"), "[]");
}

TEST_F(KeyboardRoadTest, TheCreateWorkspaceErrorLinesDescribeTheirFields) {
  ASSERT_EQ(page(drop_js(project_dir()) + "await waitFor('Create encrypted workspace'); return true;"), "true");
  type("abc");
  press(GDK_KEY_Tab);
  type("x");
  EXPECT_EQ(
      keys(R"(
    const described = (input) => [input.getAttribute("aria-invalid"),
      (input.getAttribute("aria-describedby") ?? "").split(" ").map((id) => document.getElementById(id)?.textContent)];
    const [pass, confirm] = all("dialog[open] input[type=password]");
    const dialog = topDialog();
    return [described(pass), described(confirm), document.getElementById(dialog.getAttribute("aria-describedby"))?.textContent];
  )"),
      R"([["true",["Passphrase must be at least 8 characters (currently 3)."]],["true",["Passphrases do not match."]],)"
      R"("Mirovan needs a passphrase to encrypt imported secrets locally on this device."])");
}

TEST_F(KeyboardRoadTest, TheKeySearchIsAComboboxWhoseArrowsWalkTheResultsAndEnterChoosesOne) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_NO_FATAL_FAILURE(tab_to("Search keys..."));
  type("DB");
  wait(R"(() => all("[role=option]").length === 2)");
  const std::string state = R"(
    const box = document.activeElement;
    const list = document.getElementById(box.getAttribute("aria-controls"));
    const active = box.getAttribute("aria-activedescendant");
    return [box.getAttribute("role"), box.getAttribute("aria-expanded"), list?.getAttribute("role"), list?.getAttribute("aria-label"),
            Array.from(list?.querySelectorAll("[role=group]") ?? []).map((g) => document.getElementById(g.getAttribute("aria-labelledby"))?.textContent),
            active ? document.getElementById(active)?.querySelector(".mono")?.textContent : null,
            all("[role=option][aria-selected=true]").length, find(".key-search [role=status]")?.textContent ?? null];
  )";
  EXPECT_EQ(
      keys(state),
      R"(["combobox","true","listbox","Key search results",["shop-api / .env","shop-api / .env.example"],null,0,"Matching keys: 2"])");
  press(GDK_KEY_Down);
  press(GDK_KEY_Down);
  EXPECT_EQ(
      keys(state),
      R"(["combobox","true","listbox","Key search results",["shop-api / .env","shop-api / .env.example"],"DB_URL",1,"Matching keys: 2"])");
  press(GDK_KEY_Up);
  press(GDK_KEY_Down);
  press(GDK_KEY_Return);
  // The choice filters the table by the key; the box keeps the focus, empty, with its list closed.
  wait(R"(() => find(".pd-filter-input").value === "DB_URL")");
  EXPECT_EQ(keys(R"(
    const box = document.activeElement;
    return [box.getAttribute("placeholder"), box.value, box.getAttribute("aria-expanded"), keyNames(), all("[role=option]").length];
  )"),
            R"(["Search keys...","","false",["DB_URL"],0])");
}

TEST_F(KeyboardRoadTest, TheFileToolTabsFollowTheArrowKeysAndTheToolErrorDescribesItsField) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_NO_FATAL_FAILURE(tab_to("File Actions"));
  press(GDK_KEY_Return);
  wait(R"(() => topDialog()?.querySelector("h2")?.textContent === "Create From Existing")");
  const std::string state = R"(
    const tab = document.activeElement;
    const panel = document.getElementById(tab.getAttribute("aria-controls"));
    return [tab.getAttribute("role"), tab.textContent, tab.getAttribute("aria-selected"), topDialog().querySelector("h2").textContent,
            panel?.getAttribute("role"), panel?.getAttribute("aria-labelledby") === tab.id,
            all("[role=tab]").filter((t) => t.tabIndex === 0).length];
  )";
  EXPECT_EQ(keys(state), R"(["tab","Clone","true","Create From Existing","tabpanel",true,1])");
  press(GDK_KEY_Right);
  EXPECT_EQ(keys(state), R"(["tab","Example","true","Create From Example","tabpanel",true,1])");
  press(GDK_KEY_End);
  EXPECT_EQ(keys(state), R"(["tab","Export","true","Export Example File","tabpanel",true,1])");
  press(GDK_KEY_Right);
  EXPECT_EQ(keys(state), R"(["tab","Clone","true","Create From Existing","tabpanel",true,1])");
  press(GDK_KEY_Left);
  press(GDK_KEY_Home);
  press(GDK_KEY_Left);
  EXPECT_EQ(keys(state), R"(["tab","Export","true","Export Example File","tabpanel",true,1])");

  // Export's default path is taken: the error is tied to the path box.
  ASSERT_NO_FATAL_FAILURE(tab_to("Review"));
  press(GDK_KEY_Return);
  wait(R"("That env file already exists.")");
  EXPECT_EQ(keys(R"(
    const input = all("dialog[open] input.mono")[0];
    return [input.getAttribute("aria-invalid"), document.getElementById(input.getAttribute("aria-describedby"))?.textContent];
  )"),
            R"(["true","That env file already exists."])");
  ASSERT_NO_FATAL_FAILURE(expect_tab_stays_in_dialog());
  ASSERT_NO_FATAL_FAILURE(tab_to("Cancel"));
  press(GDK_KEY_Return);
  wait(R"(() => !find("dialog[open]"))");
  EXPECT_EQ(focus(), "\"File Actions\"");
}

TEST_F(KeyboardRoadTest, TheEnvFileTreeIsOneTabStopWhoseArrowsWalkItsFilesAndEnterOrSpaceChoosesOne) {
  root_.write("shop-api/apps/api/.env.staging", "API_PORT=8080\n");
  root_.write("shop-api/apps/web/.env.production", "WEB_URL=https://shop.example\n");
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  const std::string in_tree = "return !!document.activeElement.closest('[role=tree]');";
  EXPECT_EQ(keys(R"(
    return [find("[role=tree]").getAttribute("aria-label"),
            all("[role=tree] [role=group]").map((g) => document.getElementById(g.getAttribute("aria-labelledby")).textContent),
            all("[role=treeitem]").map((row) => [row.dataset.tip, row.getAttribute("aria-level")])];
  )"),
            R"(["Env Files",["apps","api","web"],[["apps/api/.env.staging","3"],["apps/web/.env.production","3"],)"
            R"([".env.example","1"],[".env","1"],[".env.local","1"]]])");

  // From the frame's key search to the key table's filter, Tab stops once in the tree: on the chosen file.
  ASSERT_NO_FATAL_FAILURE(tab_to("Search keys..."));
  std::vector<std::string> tree_stops;
  for (int i = 0; i < 60 && keys("return document.activeElement.matches('.pd-filter-input');") != "true"; ++i) {
    press(GDK_KEY_Tab);
    if (keys(in_tree) == "true") tree_stops.push_back(focus());
  }
  ASSERT_EQ(keys("return document.activeElement.matches('.pd-filter-input');"), "true") << focus();
  EXPECT_EQ(tree_stops, std::vector<std::string>{"\".env\""});
  // Shift+Tab comes back into it on that file too, not on its last row.
  for (int i = 0; i < 60 && keys(in_tree) != "true"; ++i) press(GDK_KEY_Tab, GDK_SHIFT_MASK);
  ASSERT_EQ(focus(), "\".env\"");

  // The focused row, the chosen file, the rows Tab would reach, and whether the focus ring shows.
  const std::string state = R"(
    const el = document.activeElement;
    return [el.dataset.tip ?? focusName(), activeFile(), all("[role=treeitem]").filter((row) => row.tabIndex === 0).map((row) => row.dataset.tip),
            el.matches(":focus-visible") && getComputedStyle(el).outlineStyle !== "none"];
  )";
  // The arrows move the focus and the one stop along the files, past the folders, and stop at the ends;
  // they choose nothing.
  const std::vector<std::pair<guint, std::string>> walk = {
      {GDK_KEY_Down, ".env.local"},
      {GDK_KEY_Down, ".env.local"},
      {GDK_KEY_Home, "apps/api/.env.staging"},
      {GDK_KEY_Down, "apps/web/.env.production"},
      {GDK_KEY_Up, "apps/api/.env.staging"},
      {GDK_KEY_Up, "apps/api/.env.staging"},
      {GDK_KEY_End, ".env.local"},
      {GDK_KEY_Up, ".env"},
      {GDK_KEY_Up, ".env.example"},
      {GDK_KEY_Right, ".env.example"},
      {GDK_KEY_Up, "apps/web/.env.production"},
  };
  for (const auto& [key, row] : walk) {
    press(key);
    EXPECT_EQ(keys(state), "[" + json_string(row) + R"(,".env",[)" + json_string(row) + "],true]")
        << gdk_keyval_name(key);
  }

  // Enter chooses the focused file, as Space does; the focus stays on its row.
  press(GDK_KEY_Return);
  wait(R"(() => activeFile() === "apps/web/.env.production" && keyRow("WEB_URL"))");
  EXPECT_EQ(keys(state),
            R"(["apps/web/.env.production","apps/web/.env.production",["apps/web/.env.production"],true])");
  press(GDK_KEY_Up);
  press(GDK_KEY_space);
  wait(R"(() => activeFile() === "apps/api/.env.staging" && keyRow("API_PORT"))");
  EXPECT_EQ(keys(R"(return all("[role=treeitem][aria-current=true]").map((row) => row.dataset.tip);)"),
            R"(["apps/api/.env.staging"])");

  // Tab leaves the tree from any row; coming back, Tab enters it on the chosen file, not the last one focused.
  press(GDK_KEY_Down);
  press(GDK_KEY_Tab);
  EXPECT_EQ(keys(in_tree), "false") << focus();
  press(GDK_KEY_Tab, GDK_SHIFT_MASK);
  EXPECT_EQ(keys(state), R"(["apps/api/.env.staging","apps/api/.env.staging",["apps/api/.env.staging"],true])");

  // A real click chooses a row and puts the focus on it; the arrows from there show the focus ring too.
  const std::string centre = keys(R"(const r = treeFile(".env.example").getBoundingClientRect();
    return `${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`;)");
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(centre.c_str(), "\"%d %d\"", &x, &y), 2) << centre;
  gint left = 0, top = 0;
  gdk_window_get_origin(gtk_widget_get_window(web_view()), &left, &top);
  Child click({"xdotool", "mousemove", std::to_string(left + x), std::to_string(top + y), "click", "1"});
  ASSERT_TRUE(click.finished());
  wait(R"(() => activeFile() === ".env.example" && document.activeElement === treeFile(".env.example"))");
  press(GDK_KEY_Down);
  EXPECT_EQ(keys(state), R"([".env",".env.example",[".env"],true])");
}

TEST_F(KeyboardRoadTest, EnterInTheFileToolsPathBoxReviewsThePathAsItsButtonDoes) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_NO_FATAL_FAILURE(tab_to("File Actions"));
  press(GDK_KEY_Return);
  wait(R"(() => topDialog()?.querySelector("h2")?.textContent === "Create From Existing")");
  ASSERT_NO_FATAL_FAILURE(tab_to(".env.copy"));
  const std::string state = R"(
    const confirm = all("dialog[open].confirm-dialog")[0];
    return [find(".pd-tool-error")?.textContent ?? "", confirm ? confirm.querySelector(".dialog-description").textContent : null];
  )";
  // A path that is taken: the tool error, and nothing is asked.
  press(GDK_KEY_a, GDK_CONTROL_MASK);
  type(".env.local");
  press(GDK_KEY_Return);
  wait(R"("That env file already exists.")");
  EXPECT_EQ(keys(state), R"(["That env file already exists.",null])");
  // A free one: the confirmation names the file it writes and its source.
  press(GDK_KEY_a, GDK_CONTROL_MASK);
  type("config/.env.dev");
  press(GDK_KEY_Return);
  wait(R"(() => find("dialog[open].confirm-dialog"))");
  EXPECT_EQ(
      keys(state),
      R"(["","Create config/.env.dev as a copy of .env. This action will update project files on disk immediately."])");
  EXPECT_EQ(focus(), "\"Cancel\"");
  ASSERT_NO_FATAL_FAILURE(tab_to("Apply"));
  press(GDK_KEY_Return);
  wait(R"("Created config/.env.dev.")");
  wait(R"(() => !find("dialog[open]"))");
  EXPECT_EQ(root_.read("shop-api/config/.env.dev"), env_text());
}

TEST_F(KeyboardRoadTest, TheUpdateDialogAlwaysHoldsTheFocusAndAnnouncesItsState) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  wait(R"(() => !find("button[aria-label='Check for updates']").disabled)");
  ASSERT_NO_FATAL_FAILURE(tab_to("Check for updates"));
  press(GDK_KEY_Return);
  wait(R"(() => topDialog()?.classList.contains("update-dialog"))");
  // Checking or already failed on this closed network: either way a control inside has the focus.
  EXPECT_EQ(keys(R"(
    const dialog = topDialog();
    const text = document.getElementById(dialog.getAttribute("aria-describedby"));
    return [focusInDialog(), text?.getAttribute("role"), text?.getAttribute("aria-live"),
            document.getElementById(dialog.getAttribute("aria-labelledby"))?.textContent];
  )"),
            R"([true,"status","polite","Mirovan update"])");
  ASSERT_NO_FATAL_FAILURE(expect_tab_stays_in_dialog());
  wait(R"("Mirovan could not check for or install the update.")");
  press(GDK_KEY_Escape);
  wait(R"(() => !find("dialog[open]"))");
  EXPECT_EQ(focus(), "\"Check for updates\"");
}

TEST_F(KeyboardRoadTest, DeletingTheLastProjectLeavesTheFocusOnTheProjectListsRefreshButton) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_NO_FATAL_FAILURE(tab_to("Delete shop-api"));
  press(GDK_KEY_Return);
  wait(R"(() => topDialog()?.querySelector("h2")?.textContent === "Delete project?")");
  ASSERT_NO_FATAL_FAILURE(tab_to("Delete"));
  press(GDK_KEY_Return);
  wait(R"(() => !find(".project-row") && !find("dialog[open]"))");
  EXPECT_EQ(focus(), "\"Refresh Projects\"");
}

TEST_F(KeyboardRoadTest, ChoosingASearchResultEmptiesTheResultsEvenWhenItsProjectIsGone) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_NO_FATAL_FAILURE(tab_to("Search keys..."));
  type("DB");
  wait(R"(() => all("[role=option]").length === 2)");
  // The project goes behind the page's back; choosing its result then fails.
  ASSERT_EQ(
      keys(
          R"(await mv.invoke("delete_project", { projectId: find(".project-row-main").dataset.projectId }); return true;)"),
      "true");
  press(GDK_KEY_Down);
  press(GDK_KEY_Return);
  wait(R"(() => noticeText().startsWith("not found"))");
  EXPECT_EQ(keys(R"(
    const box = document.activeElement;
    return [box.getAttribute("placeholder"), box.value, box.getAttribute("aria-expanded"), document.querySelectorAll("[role=option]").length];
  )"),
            R"(["Search keys...","","false",0])");
}

}  // namespace
}  // namespace mirovan::testing
