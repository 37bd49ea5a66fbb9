// What the user must see is never hidden and never stale: errors raised while a dialog is open,
// values after a change on disk, the findings that matter most and the project being opened.
#include <filesystem>
#include <string>
#include <vector>

#include "gtk/ui_flow_fixture.hpp"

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

}  // namespace
}  // namespace mirovan::testing
