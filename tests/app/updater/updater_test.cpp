/*
 * Exercises the updater from manifest to replaced executable, against local servers and a
 * temporary install folder. A test publishes a signed package and its manifest, then either calls
 * the plugin's commands or calls check_for_update, download_update and install_update directly.
 * Through the plugin, a check must come first, because its answer carries the rid that the
 * download and install commands need. Failure cases check the error text and, where an old
 * executable exists, that it is left as it was.
 */
#include "app/updater/updater.hpp"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstring>
#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "platform/atomic_file.hpp"
#include "shared/base64.hpp"
#include "support/loopback_http.hpp"
#include "support/minisign_tool.hpp"
#include "support/read_only_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_file_server.hpp"

namespace mirovan {
namespace {

using testing::LoopbackHttpServer;
using testing::MinisignKey;
using testing::ReadOnlyFolder;
using testing::TempDir;
using testing::TlsFileServer;

// Keeps the emitted events in order as parsed JSON, so tests compare values and not text. The
// mutex is needed because a download may emit from another thread, as the stalled download test
// does through std::async.
class RecordingSink final : public EventSink {
 public:
  Status emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), Json::parse(payload)});
    return {};
  }
  // Returns a copy made under the lock, so the caller can walk the events without holding it.
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Builds a release with a single platform entry. The default target is this build's own; passing
// another one gives a manifest without a package for this machine.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     const std::string& target = std::string(updater_target())) {
  Json m = {{"version", version},
            {"notes", "Faster scans"},
            {"pub_date", "2026-12-10T08:00:00Z"},
            {"platforms", {{target, {{"url", url}, {"signature", signature}}}}}};
  return m.dump();
}

// Runs a command's handler directly. The call holds a pointer to args, which therefore must stay
// alive until the handler returns; a temporary in the caller's expression does. Tests that don't
// look at events may leave the sink null.
Result<std::string> call(Plugin& plugin, const std::string& command, const Json& args,
                         std::shared_ptr<EventSink> sink = nullptr) {
  PluginCall c{command, &args, AppHandle{std::move(sink)}};
  return plugin.commands.at(command).handler(c);
}

// Sorted because directory iteration has no fixed order. Tests compare the result with the single
// name "mirovan" to show that no temporary file stays beside the executable.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// An executable's bytes as far as the updater looks: the ELF identity and header of a program for
// `machine` in this machine's word size and byte order, then filler.
std::string elf_package(std::uint16_t machine, std::size_t size = 70004) {
  std::string bytes(size, 'n');
  // The 64-bit header also serves a 32-bit build here, because e_ident, e_type and e_machine have
  // the same offsets in both ELF classes.
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  header.e_ident[EI_DATA] = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = machine;
  // The smaller of the two sizes keeps the copy inside the string: with size 40, just the first 40
  // of the header's 64 bytes are written.
  std::memcpy(bytes.data(), &header, std::min(size, sizeof header));  // a short one is cut off
  return bytes;
}

// Takes the machine from the running test binary's own ELF header, so the default package matches
// the architecture the tests were built for. If the file can't be read the value stays 0.
std::uint16_t this_machine() {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  Elf64_Ehdr header{};
  self.read(reinterpret_cast<char*>(&header), sizeof header);
  return header.e_machine;
}

// This machine's architecture as `uname -m` names it, in the manifest's terms.
std::string this_machines_target() {
  utsname names{};
  // This text matches no target, so a failed uname shows up in the comparison that uses it.
  if (::uname(&names) != 0) return "uname failed";
  std::string machine = names.machine;
  // The older 32-bit x86 names share one target, so "i586" gives "linux-i686".
  if (machine == "i386" || machine == "i486" || machine == "i586") machine = "i686";
  // rfind with position 0 is a prefix test: "armv7l" is cut to "armv7", giving "linux-armv7".
  if (machine.rfind("armv7", 0) == 0) machine = "armv7";
  return "linux-" + machine;
}

// Fixture with a TLS file server and an install folder that are new for each test, and one signing
// key shared by the suite. Tests change the copy that settings() returns to set up their case.
class Updater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new MinisignKey(); }
  static void TearDownTestSuite() { delete key_; }

  // Points at this test's server, trusts its CA file and claims version 2.0.1 as the running one,
  // so 2.0.2 counts as newer. The install path names a file that doesn't exist until a test writes
  // it or an install creates it.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoints = {server_.url("releases/latest.json")};
    s.pubkey_base64 = key_->public_key_base64();
    s.current_version = "2.0.1";
    s.target = std::string(updater_target());
    s.ca_file = server_.ca_file();
    s.install_path = (install_dir_.path() / "mirovan").string();
    return s;
  }
  // Publishes `package` with a signature over `signed_bytes` (the package itself by default).
  void publish(const std::string& version, const std::string& package, std::optional<std::string> signed_bytes = {}) {
    // Passing signed_bytes gives a genuine signature over other data, which is how a package
    // altered after signing is imitated.
    const std::string signature = encode_base64(key_->sign(signed_bytes.value_or(package)));
    server_.serve("mirovan-" + version, package);
    // The manifest path is the same for each version, so publishing again replaces the release
    // that the next check sees.
    server_.serve("releases/latest.json", manifest(version, server_.url("mirovan-" + version), signature));
  }

  static MinisignKey* key_;
  TlsFileServer server_;
  TempDir install_dir_;
  const std::string package_ = elf_package(this_machine());
};
MinisignKey* Updater::key_ = nullptr;

TEST_F(Updater, APlainHttpEndpointIsRefusedWithoutSendingARequest) {
  LoopbackHttpServer loopback(LoopbackHttpServer::Mode::Answer);
  UpdaterSettings s = settings();
  s.endpoints = {"http://127.0.0.1:" + std::to_string(loopback.port()) + "/releases/latest.json"};
  Plugin plugin = make_updater_plugin(s);
  auto reply = call(plugin, "check", Json::object());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text, "the updater endpoint must use https: " + s.endpoints[0]);
  // The error alone wouldn't prove that nothing was sent, so the server is watched for 300 ms in
  // case a request arrives late.
  EXPECT_FALSE(loopback.wait_for_request(std::chrono::milliseconds(300)).has_value());
}

TEST_F(Updater, TheInsecureSettingAllowsAPlainHttpEndpoint) {
  LoopbackHttpServer loopback(LoopbackHttpServer::Mode::Answer);  // answers {}
  UpdaterSettings s = settings();
  s.endpoints = {"http://127.0.0.1:" + std::to_string(loopback.port()) + "/releases/latest.json"};
  s.dangerous_insecure_transport_protocol = true;
  auto found = check_for_update(s);
  ASSERT_FALSE(found.ok());
  // A complaint about the missing version means the "{}" answer was fetched and parsed, so the
  // transport was allowed.
  EXPECT_NE(found.error().text.find("\"version\" is missing"), std::string::npos) << found.error().text;
  auto request = loopback.wait_for_request(std::chrono::seconds(10));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->request_line, "GET /releases/latest.json HTTP/1.1");
}

TEST_F(Updater, OffersAnUpdateOnlyWhenTheReleaseIsNewer) {
  struct Case {
    const char* version;
    bool offered;
  };
  // The running version is 2.0.1. A pre-release of a higher version, 2.1.0-beta.1, is newer;
  // 2.0.1-rc.9 comes before 2.0.1; 2.0.1+rebuild ranks equal to it, so neither of those is
  // offered.
  for (const Case& c : {Case{"2.0.2", true}, Case{"2.1.0-beta.1", true}, Case{"v2.0.2", true}, Case{"2.0.1", false},
                        Case{"2.0.1-rc.9", false}, Case{"2.0.1+rebuild", false}, Case{"1.9.9", false}}) {
    publish(c.version, package_);
    auto found = check_for_update(settings());
    // Two layers: the result is ok when the check itself worked, and the optional inside is empty
    // when there is nothing newer.
    ASSERT_TRUE(found.ok()) << c.version << ": " << found.error().text;
    EXPECT_EQ(found->has_value(), c.offered) << c.version;
  }
}

TEST_F(Updater, CheckAnswersTheOfferedUpdateOverHttps) {
  publish("2.0.2", package_);
  Plugin plugin = make_updater_plugin(settings());
  auto reply = call(plugin, "check", Json::object());
  ASSERT_TRUE(reply.ok()) << reply.error().text;
  Json answer = Json::parse(*reply);
  // The plugin was just created, and its first offered update gets id 1.
  EXPECT_EQ(answer["rid"], 1);
  EXPECT_EQ(answer["currentVersion"], "2.0.1");
  EXPECT_EQ(answer["version"], "2.0.2");
  EXPECT_EQ(answer["date"], "2026-12-10T08:00:00Z");
  EXPECT_EQ(answer["body"], "Faster scans");
  // The install folder is writable, which is enough: no executable has been written there yet.
  EXPECT_EQ(answer["installable"], true);
  EXPECT_EQ(answer["rawJson"]["platforms"][updater_target()]["url"], server_.url("mirovan-2.0.2"));

  publish("2.0.1", package_);
  auto none = call(plugin, "check", Json::object());
  ASSERT_TRUE(none.ok()) << none.error().text;
  // Being up to date is a successful answer of JSON null, not an error.
  EXPECT_EQ(*none, "null");
}

TEST_F(Updater, ACertificateTheSystemDoesNotTrustIsRefused) {
  publish("2.0.2", package_);
  UpdaterSettings s = settings();
  // Without the CA file nothing vouches for the test server's certificate, so the fetch must fail
  // before any manifest is read.
  s.ca_file.clear();
  auto found = check_for_update(s);
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.error().text.find("could not fetch the update manifest"), std::string::npos) << found.error().text;
}

TEST_F(Updater, CheckFailuresNameTheirCause) {
  struct Case {
    std::function<void()> setup;
    std::string error_part;
  };
  // The setups run in order, each overwriting the manifest of the one before. The last body is
  // 1100000 spaces plus "{}", 1100002 bytes against a limit of 1048576; leading spaces are legal
  // JSON, so it is the size that gets it refused.
  const Case cases[] = {
      {[&] { server_.serve("releases/latest.json", manifest("2.0.2", "https://x/y", "s", "windows-x86_64")); },
       "the release has no package for the platform \"" + std::string(updater_target()) + "\""},
      {[&] { server_.serve("releases/latest.json", "{\"version\": \"2.0.2\", "); },
       "invalid update manifest: json error"},
      {[&] { server_.serve("releases/latest.json", manifest("two", "https://x/y", "s")); },
       "invalid update manifest: invalid version \"two\""},
      {[&] { server_.serve("releases/latest.json", "gone", 404); }, "the server answered HTTP 404"},
      {[&] { server_.serve("releases/latest.json", std::string(1100000, ' ') + "{}"); }, "larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    c.setup();
    auto found = check_for_update(settings());
    ASSERT_FALSE(found.ok()) << c.error_part;
    EXPECT_NE(found.error().text.find(c.error_part), std::string::npos) << found.error().text;
  }
}

TEST_F(Updater, ALaterEndpointServesWhenAnEarlierOneFails) {
  publish("2.0.2", package_);
  UpdaterSettings s = settings();
  // The failing endpoint goes in front, so the good one is reached after the 500 answer.
  s.endpoints.insert(s.endpoints.begin(), server_.url("missing/latest.json"));
  server_.serve("missing/latest.json", "", 500);
  auto found = check_for_update(s);
  ASSERT_TRUE(found.ok()) << found.error().text;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "2.0.2");
}

TEST_F(Updater, DownloadAndInstallReplacesTheExecutableAndReportsProgress) {
  // The old file gets mode 0700, so the 0755 expected below can't simply be carried over from it.
  install_dir_.write("mirovan", "old build");
  ::chmod((install_dir_.path() / "mirovan").c_str(), 0700);
  publish("2.0.2", package_);
  Plugin plugin = make_updater_plugin(settings());
  auto checked = call(plugin, "check", Json::object());
  ASSERT_TRUE(checked.ok()) << checked.error().text;
  const Json rid = Json::parse(*checked)["rid"];

  auto sink = std::make_shared<RecordingSink>();
  auto installed = call(plugin, "download_and_install", {{"rid", rid}}, sink);
  ASSERT_TRUE(installed.ok()) << installed.error().text;
  EXPECT_EQ(*installed, "null");
  EXPECT_EQ(install_dir_.read("mirovan"), package_);
  struct stat info {};
  ASSERT_EQ(::stat((install_dir_.path() / "mirovan").c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions along with setuid, setgid and
  // sticky, none of which may be set.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(folder_names(install_dir_.path()), std::vector<std::string>{"mirovan"});

  const auto events = sink->events();
  // At least Started, one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  for (const auto& [name, payload] : events) EXPECT_EQ(name, "mirovan://update-progress");
  EXPECT_EQ(events.front().second, Json::parse(R"({"event":"Started","data":{"contentLength":70004}})"));
  EXPECT_EQ(events.back().second, Json::parse(R"({"event":"Finished"})"));
  std::int64_t received = 0;
  // Skips the first and last events. How many chunks arrive depends on the transport, so their sum
  // is checked against the package's 70004 bytes and not their number.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].second["event"], "Progress");
    received += events[i].second["data"]["chunkLength"].get<std::int64_t>();
  }
  EXPECT_EQ(received, 70004);
}

TEST_F(Updater, DownloadThenInstallTakesTheDownloadedPackage) {
  publish("2.0.2", package_);
  Plugin plugin = make_updater_plugin(settings());
  auto checked = call(plugin, "check", Json::object());
  ASSERT_TRUE(checked.ok()) << checked.error().text;
  const Json args = {{"rid", Json::parse(*checked)["rid"]}};
  // Installing before downloading is refused, but the id stays valid: the same args work for the
  // download and install that follow.
  auto early = call(plugin, "install", args);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().text, "the update has not been downloaded");
  ASSERT_TRUE(call(plugin, "download", args, std::make_shared<RecordingSink>()).ok());
  // Downloading on its own must not touch the install path.
  EXPECT_FALSE(std::filesystem::exists(install_dir_.path() / "mirovan"));
  auto installed = call(plugin, "install", args);
  ASSERT_TRUE(installed.ok()) << installed.error().text;
  EXPECT_EQ(install_dir_.read("mirovan"), package_);
}

TEST_F(Updater, APackageThatFailsVerificationChangesNothing) {
  // Byte 5000 lies well past the ELF header, so the package still looks like a proper executable
  // and the signature check has to catch the change.
  std::string tampered = package_;
  tampered[5000] = 'X';
  struct Case {
    std::string served;
    std::optional<std::string> signed_bytes;
    const char* error;
  };
  // Cases with nullopt are signed over the bytes served, so their signatures match and the refusal
  // comes from looking at the package. They cover a file that isn't ELF, the other machine type,
  // this machine with the wrong word size, and 40 bytes that end inside the header.
  const Case cases[] = {
      {tampered, package_, "the update's signature is not valid: the signature does not match the data"},
      {"PK\x03\x04 an archive", std::nullopt, "the update package is not a Linux executable"},
      {elf_package(this_machine() == EM_X86_64 ? EM_AARCH64 : EM_X86_64), std::nullopt,
       "the update package is an executable for another machine"},
      {elf_package(this_machine()).replace(EI_CLASS, 1, 1, sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64), std::nullopt,
       "the update package is an executable for another machine"},
      {elf_package(this_machine(), 40), std::nullopt, "the update package is an executable for another machine"},
  };
  // Every round restores the old build and makes a new plugin, so no case depends on the one
  // before.
  for (const Case& c : cases) {
    install_dir_.write("mirovan", "old build");
    publish("2.0.2", c.served, c.signed_bytes);
    Plugin plugin = make_updater_plugin(settings());
    auto checked = call(plugin, "check", Json::object());
    ASSERT_TRUE(checked.ok()) << checked.error().text;
    auto installed = call(plugin, "download_and_install", {{"rid", Json::parse(*checked)["rid"]}},
                          std::make_shared<RecordingSink>());
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().text, c.error);
    EXPECT_EQ(install_dir_.read("mirovan"), "old build");
    EXPECT_EQ(folder_names(install_dir_.path()), std::vector<std::string>{"mirovan"});
  }
}

TEST_F(Updater, APlainHttpPackageUrlIsRefused) {
  // The signature is genuine, which leaves the URL as the reason for the refusal. The check still
  // succeeds; the package URL is refused when the download starts.
  const std::string signature = encode_base64(key_->sign(package_));
  server_.serve("releases/latest.json", manifest("2.0.2", "http://127.0.0.1:1/mirovan", signature));
  Plugin plugin = make_updater_plugin(settings());
  auto checked = call(plugin, "check", Json::object());
  ASSERT_TRUE(checked.ok()) << checked.error().text;
  auto installed =
      call(plugin, "download_and_install", {{"rid", Json::parse(*checked)["rid"]}}, std::make_shared<RecordingSink>());
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().text,
            "could not download the update: refusing a URL that does not use https: http://127.0.0.1:1/mirovan");
}

TEST_F(Updater, ARedirectToPlainHttpIsNotFollowed) {
  LoopbackHttpServer loopback(LoopbackHttpServer::Mode::Answer);
  const std::string plain = "http://127.0.0.1:" + std::to_string(loopback.port()) + "/releases/latest.json";
  server_.serve_redirect("releases/latest.json", plain);
  auto found = check_for_update(settings());
  ASSERT_FALSE(found.ok());
  // Tests the prefix alone, because the rest of the message is the HTTP layer's own wording.
  EXPECT_EQ(found.error().text.rfind("could not fetch the update manifest: HTTP request failed: ", 0), 0u)
      << found.error().text;
  // The check has already returned, so a zero wait just looks for a request that has come in.
  EXPECT_FALSE(loopback.wait_for_request(std::chrono::milliseconds(0)).has_value());
}

TEST_F(Updater, APackageOverTheSizeCapFailsTheDownloadAndChangesNothing) {
  install_dir_.write("mirovan", "old build");
  publish("2.0.2", package_);
  UpdaterSettings s = settings();
  // One byte below the package's size, 70003 against 70004, so the cap is tested right at its
  // edge.
  s.package_max_bytes = package_.size() - 1;
  Plugin plugin = make_updater_plugin(s);
  auto checked = call(plugin, "check", Json::object());
  ASSERT_TRUE(checked.ok()) << checked.error().text;
  auto installed =
      call(plugin, "download_and_install", {{"rid", Json::parse(*checked)["rid"]}}, std::make_shared<RecordingSink>());
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().text, "could not download the update: the answer is larger than " +
                                        std::to_string(package_.size() - 1) + " bytes");
  EXPECT_EQ(install_dir_.read("mirovan"), "old build");
}

TEST_F(Updater, AReplacementThatFailsAfterTheNewBytesAreWrittenLeavesTheOldExecutableAlone) {
  publish("2.0.2", package_);
  auto found = check_for_update(settings());
  ASSERT_TRUE(found.ok() && found->has_value()) << (found.ok() ? "no update" : found.error().text);
  // These steps are failed one at a time; the written flag shows that the write step was reached
  // before the failure.
  for (AtomicWriteStep failing : {AtomicWriteStep::SyncFile, AtomicWriteStep::Close, AtomicWriteStep::Rename}) {
    install_dir_.write("mirovan", "old build");
    bool written = false;
    // The hook is asked at each step and returns an errno to fail it or 0 to let it go on. It
    // captures locals of this iteration by reference, so it must not outlive the iteration.
    set_atomic_write_fault_for_testing([&](AtomicWriteStep step) {
      if (step == AtomicWriteStep::Write) written = true;
      return step == failing ? EIO : 0;
    });
    Status installed = install_update(settings(), **found, package_);
    // Removed before the assertions, since a failing ASSERT leaves the test at once and would
    // leave the hook set for later tests.
    set_atomic_write_fault_for_testing(nullptr);
    ASSERT_FALSE(installed.ok()) << static_cast<int>(failing);
    EXPECT_TRUE(written);
    EXPECT_EQ(installed.error().text.rfind("could not install the update: ", 0), 0u) << installed.error().text;
    EXPECT_EQ(install_dir_.read("mirovan"), "old build");
    EXPECT_EQ(folder_names(install_dir_.path()), std::vector<std::string>{"mirovan"});
  }
}

TEST_F(Updater, ADownloadThatStallsFailsWithItsErrorInsteadOfWaitingForever) {
  // Held in an optional so the test can destroy the server early and end a download that hangs.
  std::optional<LoopbackHttpServer> stalled;
  stalled.emplace(LoopbackHttpServer::Mode::StallAfterStart);
  UpdaterSettings s = settings();
  s.dangerous_insecure_transport_protocol = true;
  s.stall_timeout_seconds = 1;
  // Filled in by hand without a check. It has no signature because the download is expected to
  // fail before one could matter.
  AvailableUpdate update;
  update.version = "2.0.2";
  update.download_url = "http://127.0.0.1:" + std::to_string(stalled->port()) + "/mirovan-2.0.2";
  auto sink = std::make_shared<RecordingSink>();
  // Runs on its own thread so the wait below can be bounded. The lambda refers to s, update and
  // sink, which stay alive because get() is called before the test leaves; a future from
  // std::async would also block in its destructor.
  auto download = std::async(std::launch::async, [&] { return download_update(s, update, AppHandle{sink}); });
  // Generous bound: a download that never gives up fails here (the server's end then releases it).
  const bool ended = download.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the stalled download was still waiting";
  if (!ended) stalled.reset();
  auto result = download.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text.rfind("could not download the update: HTTP request failed: Timeout was reached", 0), 0u)
      << result.error().text;
  const auto events = sink->events();
  // Started shows that the answer had begun before it stalled, and a failed download must not
  // report Finished.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().second["event"], "Started");
  EXPECT_NE(events.back().second["event"], "Finished");
}

TEST_F(Updater, CommandsRefuseAMissingOrUnknownRid) {
  Plugin plugin = make_updater_plugin(settings());
  // No check has run on this plugin, so no id exists and 42 is unknown to all three commands.
  for (const char* command : {"download", "install", "download_and_install"}) {
    auto missing = call(plugin, command, Json::object());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text,
              std::string("invalid args `rid` for command `") + command + "`: expected an update id");
    auto unknown = call(plugin, command, {{"rid", 42}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().text, "no update with id 42");
  }
}

TEST_F(Updater, TheCheckAsksForThePackageOfThisMachine) {
  EXPECT_EQ(updater_target(), this_machines_target());
  const std::string signature = encode_base64(key_->sign(package_));
  Json platforms = Json::object();
  for (const char* target :
       {"linux-x86_64", "linux-aarch64", "linux-i686", "linux-armv7", "linux-riscv64", "darwin-x86_64"}) {
    // Each target gets its own URL, so the URL chosen tells which entry was picked. A machine
    // whose target isn't in this list needs an entry here, or the check finds no package.
    platforms[target] = {{"url", server_.url(std::string("mirovan-") + target)}, {"signature", signature}};
  }
  // Notes and publication date are left out, and the check must succeed without them.
  server_.serve("releases/latest.json", Json{{"version", "2.0.2"}, {"platforms", platforms}}.dump());
  auto found = check_for_update(settings());
  ASSERT_TRUE(found.ok()) << found.error().text;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->download_url, server_.url("mirovan-" + this_machines_target()));
}

TEST(UpdaterInstallFolder, OnlyAFolderThatTakesANewFileFromThisUserIsReplaceable) {
  TempDir dir;
  dir.write("writable/mirovan", "build");
  dir.write("locked/mirovan", "build");
  dir.write("file", "not a folder");
  // Declared after the TempDir, so it is destroyed first, while the folder still exists.
  ReadOnlyFolder locked(dir.path() / "locked");
  struct Case {
    const char* path;
    bool replaceable;
  };
  // "missing" is never created, and "file" is a plain file where a folder is needed; both must
  // give false, not an error.
  for (const Case& c : {Case{"writable/mirovan", true}, Case{"locked/mirovan", false}, Case{"missing/mirovan", false},
                        Case{"file/mirovan", false}}) {
    EXPECT_EQ(executable_replaceable((dir.path() / c.path).string()), c.replaceable) << c.path;
  }
}

TEST_F(Updater, WhereTheExecutableCannotBeReplacedTheCheckSaysSoAndNothingIsDownloaded) {
  // The package has a server of its own, so a request for it can't be confused with the manifest
  // fetch.
  LoopbackHttpServer package_server(LoopbackHttpServer::Mode::Answer);
  const std::string package_url = "http://127.0.0.1:" + std::to_string(package_server.port()) + "/mirovan-2.0.2";
  server_.serve("releases/latest.json", manifest("2.0.2", package_url, encode_base64(key_->sign(package_))));
  install_dir_.write("mirovan", "old build");
  UpdaterSettings s = settings();
  s.dangerous_insecure_transport_protocol = true;  // only the folder stands in the way of the download
  // Locked after the old build is written, since the folder takes no new files from then on.
  ReadOnlyFolder locked(install_dir_.path());
  const std::string refusal =
      "the update must come from the package manager: " + install_dir_.str() + " is not writable";

  Plugin plugin = make_updater_plugin(s);
  auto checked = call(plugin, "check", Json::object());
  ASSERT_TRUE(checked.ok()) << checked.error().text;
  const Json answer = Json::parse(*checked);
  EXPECT_EQ(answer["version"], "2.0.2");
  // The update is still offered with its version; installable tells the caller that it can't be
  // applied here.
  EXPECT_EQ(answer["installable"], false);
  auto sink = std::make_shared<RecordingSink>();
  for (const char* command : {"download", "download_and_install"}) {
    auto refused = call(plugin, command, {{"rid", answer["rid"]}}, sink);
    ASSERT_FALSE(refused.ok()) << command;
    EXPECT_EQ(refused.error().text, refusal) << command;
  }
  // No request and no events: the refusal has to come before the download starts, so not even
  // Started is emitted.
  EXPECT_FALSE(package_server.wait_for_request(std::chrono::milliseconds(0)).has_value());
  EXPECT_TRUE(sink->events().empty());

  // A package already in hand is not written there either (root passes the folder's permissions).
  auto found = check_for_update(s);
  ASSERT_TRUE(found.ok() && found->has_value());
  // Calls the install step directly, past the plugin's commands, to show that it refuses the
  // folder by itself and with the same message.
  Status installed = install_update(s, **found, package_);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().text, refusal);
  EXPECT_EQ(install_dir_.read("mirovan"), "old build");
}

TEST(UpdaterExecutable, TheRunningExecutableIsTheTestBinary) {
  auto path = running_executable_path();
  ASSERT_TRUE(path.ok()) << path.error().text;
  // The expected name is that of the test program, so renaming that build target means changing it
  // here.
  EXPECT_EQ(std::filesystem::path(*path).filename(), "mirovan_tests");
}

}  // namespace
}  // namespace mirovan
