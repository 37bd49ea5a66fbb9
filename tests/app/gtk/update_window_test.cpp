// The update dialog in the real window, fed by the real updater plugin from a loopback release
// server.
#include <chrono>
#include <string>

#include "app/gtk/ui_flow_fixture.hpp"
#include "app/updater/updater.hpp"
#include "shared/base64.hpp"
#include "support/loopback_http.hpp"
#include "support/minisign_tool.hpp"
#include "support/read_only_folder.hpp"
#include "support/tls_file_server.hpp"

namespace mirovan::testing {
namespace {

TEST_F(ShellTest, AnUpdateThisCopyCannotInstallPointsToThePackageManagerAndDownloadsNothing) {
  const MinisignKey key;
  TlsFileServer releases;
  LoopbackHttpServer packages(LoopbackHttpServer::Mode::Answer);
  const std::string package_url = "http://127.0.0.1:" + std::to_string(packages.port()) + "/mirovan-2.0.2";
  const Json manifest = {{"version", "2.0.2"},
                         {"notes", "Faster scans"},
                         {"platforms",
                          {{std::string(updater_target()),
                            {{"url", package_url},
                             {"signature", encode_base64(key.sign("\x7f"
                                                                  "ELF build"))}}}}}};
  releases.serve("releases/latest.json", manifest.dump());

  // The executable sits in a folder this user cannot write, as a package's does in /usr/bin.
  TempDir install;
  install.write("mirovan", "installed build");
  const ReadOnlyFolder locked(install.path());
  UpdaterSettings settings = gtk::updater_settings(shell().context());
  EXPECT_EQ(settings.target, updater_target());  // the application asks for this machine's package
  settings.endpoints = {releases.url("releases/latest.json")};
  settings.pubkey_base64 = key.public_key_base64();
  settings.ca_file = releases.ca_file();
  settings.install_path = (install.path() / "mirovan").string();
  settings.dangerous_insecure_transport_protocol = true;  // only the folder stands in the way of the download
  shell().register_plugin(make_updater_plugin(settings));

  // The page's automatic check after a start finds the release.
  ASSERT_TRUE(load_and_wait(view(), [this] { webkit_web_view_reload(view()); }));
  EXPECT_EQ(
      run_js(kPageHelpers + R"JS(
    const text = () => find(".update-dialog [role=status]")?.textContent ?? "";
    await waitFor(() => text().includes("2.0.2"), 60000);
    return [find(".update-dialog h2").textContent, text(), all(".update-dialog button").map((b) => b.textContent.trim())];
  )JS",
             90),
      R"(["A new version is available","Mirovan 2.0.2 is available. You are using 2.0.1. This copy of Mirovan is )"
      R"(installed where it cannot replace itself, so the update must come from your package manager.",["Close"]])");

  // Asked anyway, the updater refuses before it fetches anything.
  const std::string refusal = run_js(std::string(kPageBasics) + R"JS(
    const offered = await mv.invoke("plugin:updater|check", { timeout: 15000 });
    try { await mv.invoke("plugin:updater|download_and_install", { rid: offered.rid }); return "installed"; }
    catch (e) { return [offered.installable, String(e)]; }
  )JS",
                                     60);
  EXPECT_EQ(refusal,
            "[false," +
                json_string("the update must come from the package manager: " + install.str() + " is not writable") +
                "]");
  EXPECT_FALSE(packages.wait_for_request(std::chrono::milliseconds(0)).has_value());
  EXPECT_EQ(install.read("mirovan"), "installed build");
}

}  // namespace
}  // namespace mirovan::testing
