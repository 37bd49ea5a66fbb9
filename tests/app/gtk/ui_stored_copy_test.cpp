// What the window shows of files it could not read and of a project folder that is gone: it says
// so on the file and the project for as long as they are shown, never "Synced", and what it still
// offers of them is the stored copy. Each check looks at the page once every notice has gone.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/gtk/ui_flow_fixture.hpp"
#include "modules/scanner/scanner.hpp"

namespace mirovan::testing {
namespace {

namespace fs = std::filesystem;

// Locking and unlocking from the page, and a wait until no notice is left on it.
constexpr const char* kClosedHelpers = R"JS(
async function lockNow() {
  await click(find("[data-tip='Lock workspace']"));
  await waitEl("button", "Unlock workspace");
}
async function unlockNow() {
  type(find(".unlock-card input[type=password]"), PASS);
  await click(find("button", "Unlock workspace"));
  await waitFor(() => find(".pd-sync"));
}
async function noNoticeLeft() {
  await waitFor(() => !find(".notice-bar") && !find(".notice-float") && !find(".notice-line"));
}
const treeRowText = (name) => treeFile(name)?.textContent ?? null;
const chip = () => find(".pd-sync").textContent;
const meta = () => find(".pd-keys-meta")?.textContent ?? null;
const rowButtons = (key) => Array.from(keyRow(key)?.querySelectorAll("button") ?? []).map((b) => b.getAttribute("aria-label") ?? b.textContent.trim());
)JS";

class UiStoredCopyTest : public UiFlowTest {
 protected:
  std::string closed(const std::string& body, double limit_seconds = 90) {
    return page(std::string(kClosedHelpers) + body, limit_seconds);
  }
  fs::path project_path(const std::string& relative) const { return root_.path() / "shop-api" / relative; }
};

// A file that stopped being UTF-8 while the project was closed: the other files are checked (a
// changed one shows its new keys), the broken one names its reason in the tree and in its header,
// and its keys are the stored copy: revealable, not editable.
TEST_F(UiStoredCopyTest, AFileThatStoppedBeingUtf8WhileClosedIsNamedWithItsReasonAndOnlyItsStoredCopyIsOffered) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_EQ(closed("await lockNow(); return true;"), "true");
  std::ofstream(project_path(".env.local"), std::ios::app) << "BROKEN=\xff\n";
  root_.write("shop-api/.env", env_text() + "ADDED_WHILE_CLOSED=1\n");

  EXPECT_EQ(
      closed(R"JS(
    await unlockNow();
    await noNoticeLeft();
    await click(treeFile(".env"));
    await waitFor(() => activeFile() === ".env" && keyRow("ADDED_WHILE_CLOSED"));
    const sibling = [chip(), meta().startsWith("4 Keys")];
    await click(treeFile(".env.local"));
    await waitFor(() => activeFile() === ".env.local" && keyRow("DEBUG"));
    const shown = [treeRowText(".env.local"), meta(), find(".pd-stored-copy").textContent, rowButtons("DEBUG"),
                   find(".pd-dashboard button", "Add Key").disabled, !!find(".pd-add-bar"), pageText().includes("Synced")];
    await click(keyRow("DEBUG").querySelector("[data-tip='Reveal temporarily']"));
    const value = (await waitFor(() => keyRow("DEBUG").querySelector(".pd-revealed"))).textContent;
    return [sibling, shown, value === SECRETS[2]];
  )JS"),
      std::string(R"([["1 File Not Read",true],[".env.local1 stored keysLOCAL)") + kNotUtf8Message +
          R"(","Not read: )" + kNotUtf8Message +
          R"(","Stored copy from the last scan that read this file: its values can be revealed, not changed.",["Reveal temporarily: DEBUG"],true,false,false],true])");
}

// A folder and a named pipe put where two env files were: each is named with what it is, the
// scan never waits on the pipe, and the chip counts both.
TEST_F(UiStoredCopyTest, EnvFilesReplacedByAFolderAndAPipeWhileClosedAreNamedAndNeverSynced) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_EQ(closed("await lockNow(); return true;"), "true");
  fs::remove(project_path(".env.local"));
  fs::create_directories(project_path(".env.local"));
  fs::remove(project_path(".env.example"));
  ASSERT_EQ(::mkfifo(project_path(".env.example").c_str(), 0600), 0);

  EXPECT_EQ(closed(R"JS(
    await unlockNow();
    await noNoticeLeft();
    await click(treeFile(".env.local"));
    await waitFor(() => activeFile() === ".env.local" && keyRow("DEBUG"));
    const local = [treeRowText(".env.local"), meta()];
    await click(treeFile(".env.example"));
    await waitFor(() => activeFile() === ".env.example" && keyRow("API_KEY"));
    return [chip(), local, treeRowText(".env.example"), meta(), pageText().includes("Synced")];
  )JS"),
            std::string(R"(["2 Files Not Read",[".env.local1 stored keysLOCAL)") + kFolderMessage + R"(","Not read: )" +
                kFolderMessage + R"("],".env.example2 stored keysEXAMPLE)" + kPipeMessage + R"(","Not read: )" +
                kPipeMessage + R"(",false])");
}

// A project whose folder went while it was closed: the dashboard says the folder is missing and
// where it looked, the keys stay revealable as the stored copy, and the project can be deleted.
TEST_F(UiStoredCopyTest, AProjectWhoseFolderWentWhileClosedSaysWhereItLookedAndOffersWhatCanBeDone) {
  ASSERT_NO_FATAL_FAILURE(create_workspace());
  ASSERT_EQ(closed("await lockNow(); return true;"), "true");
  const std::string folder = fs::canonical(project_path("")).string();
  fs::rename(folder, folder + "-moved");

  EXPECT_EQ(
      closed(R"JS(
    // The core's own text for the missing folder is never shown: the banner says it.
    let raw = 0;
    new MutationObserver(() => { if (pageText().includes("project path is not a folder")) raw++; })
      .observe(document.body, { subtree: true, childList: true, characterData: true });
    await unlockNow();
    await noNoticeLeft();
    await click(treeFile(".env"));
    await waitFor(() => activeFile() === ".env" && keyRow("API_KEY"));
    const problem = find(".pd-folder-problem");
    const said = [chip(), problem.querySelector("h2").textContent, problem.querySelector(".pd-folder-problem-path").textContent,
                  all(".pd-folder-problem button").map((b) => b.textContent), rowButtons("API_KEY"),
                  pageText().includes("Synced")];
    // The file tools cannot work without the folder; the compare reads what is stored.
    const tools = ["File Actions", "Add Key", "Compare"].map((tip) => find(`.pd-dashboard button[data-tip='${tip}']`).disabled);
    await click(keyRow("API_KEY").querySelector("[data-tip='Reveal temporarily']"));
    const value = (await waitFor(() => keyRow("API_KEY").querySelector(".pd-revealed"))).textContent;
    // Looking again changes nothing while the folder is still away, and says so in the banner's words.
    await click(find(".pd-folder-problem button", "Rescan Disk"));
    const rescanned = await waitFor(() => noticeText().startsWith("Project folder not found") && noticeText());
    await noNoticeLeft();
    const still = [chip(), !!find(".pd-folder-problem"), tools, rescanned, raw];
    await click(find(".pd-folder-problem button", "Delete Project"));
    await waitEl("h2", "Delete project?");
    await click(find("dialog[open] button", "Delete"));
    await waitFor("Project deleted from Mirovan.");
    await waitFor(() => !find(".pd-dashboard"));
    return [said, value === SECRETS[0], still, (await mv.invoke("list_projects")).length];
  )JS"),
      R"([["Folder Missing","Project folder not found",)" + json_string(folder) +
          R"(,["Rescan Disk","Delete Project"],["Reveal temporarily: API_KEY"],false],true,["Folder Missing",true,)" +
          R"([true,true,false],)" + json_string("Project folder not found: " + folder) + R"(,0],0])");
  // Deleting the project touched nothing on disk.
  EXPECT_TRUE(fs::exists(folder + "-moved/.env"));
}

}  // namespace
}  // namespace mirovan::testing
