// A hostile env file, bundle or argument list meets the real driver: a value of a hundred
// megabytes in a project's .env, a valid bundle holding one, an id list of millions of empty
// texts. The driver's peak resident memory (the high-water mark getrusage reports, read for the
// driver alone) stays a small multiple of the input, and where the address space runs out
// (RLIMIT_AS), the command answers an error and the driver goes on serving the next ones.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "modules/bundles/bundle_format.hpp"
#include "modules/scanner/scanner.hpp"
#include "support/ipc_session.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::IpcSession;
using testing::kMiB;
using testing::TempDir;

// The sanitizer build runs unoptimised and many times slower: it checks the same behaviour on
// inputs just large enough for it, and the memory bounds are the release build's.
constexpr std::size_t kHugeValueBytes = (testing::kUnderAddressSanitizer ? 12 : 100) * kMiB;
// Ids in a list whose line stays just below the driver's 64 MiB.
constexpr std::size_t kIdCount = testing::kUnderAddressSanitizer ? 1'000'000 : (60 * kMiB) / 3;
constexpr const char* kPassphrase = "pw";

json import_request(const std::string& root) {
  return {{"request",
           {{"target", {{"path", root}, {"kind", "folder"}}}, {"passphrase", kPassphrase}, {"trust_device", false}}}};
}

// Written a piece at a time, so that this process never holds the file (the driver's peak counts
// this process's memory at the moment it starts).
void write_env_with_value(const fs::path& path, std::size_t value_bytes) {
  std::ofstream out(path, std::ios::binary);
  out << "BIG=";
  const std::string piece(kMiB, 'v');
  for (std::size_t left = value_bytes; left > 0; left -= std::min(left, piece.size())) {
    out.write(piece.data(), static_cast<std::streamsize>(std::min(left, piece.size())));
  }
  out << "\nSMALL=1\n";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const json* file_named(const json& detail, const std::string& relative_path) {
  for (const json& file : detail["env_files"]) {
    if (file["relative_path"] == relative_path) return &file;
  }
  return nullptr;
}

// Imports the project and rescans it in a fresh driver; the driver's peak resident memory.
std::size_t import_and_rescan_peak(const fs::path& root, json* detail = nullptr) {
  TempDir home;
  IpcSession session(home.str());
  const json imported = session.call("create_workspace_and_import", import_request(root.string()));
  const std::string project_id = imported["detail"]["project"]["id"];
  const json rescanned = session.call("rescan_project", {{"projectId", project_id}});
  EXPECT_TRUE(rescanned.is_object());
  if (detail != nullptr) *detail = session.call("get_project_detail", {{"projectId", project_id}});
  return session.peak_rss_bytes();
}

TEST(HostileInput, AnEnvFileAboveTheScanLimitIsListedAsNotReadAndNeverInMemory) {
  TempDir tmp;
  const fs::path hostile = tmp.path() / "hostile";
  const fs::path plain = tmp.path() / "plain";
  for (const fs::path& root : {hostile, plain}) {
    fs::create_directories(root);
    std::ofstream(root / ".env.local") << "A=1\n";
  }
  write_env_with_value(hostile / ".env", kHugeValueBytes);
  write_env_with_value(plain / ".env", 16);

  json detail;
  const std::size_t hostile_peak = import_and_rescan_peak(hostile, &detail);
  const std::size_t plain_peak = import_and_rescan_peak(plain);

  const json* big = file_named(detail, ".env");
  ASSERT_NE(big, nullptr) << detail.dump();
  EXPECT_TRUE((*big)["entries"].empty());
  ASSERT_EQ((*big)["parse_issues"].size(), 1u);
  EXPECT_EQ((*big)["parse_issues"][0]["issue_type"], kNotReadIssueType);
  EXPECT_EQ((*big)["parse_issues"][0]["line_number"], 1);
  EXPECT_EQ((*big)["parse_issues"][0]["message"], kTooLargeToScanMessage);
  // Never read, so nothing of it is stored: not even a hash of its gigabytes.
  EXPECT_EQ((*big)["file_hash"], "");
  const json* small = file_named(detail, ".env.local");
  ASSERT_NE(small, nullptr);
  EXPECT_EQ((*small)["entries"].size(), 1u);

  RecordProperty("hostile_peak_mib", static_cast<int>(hostile_peak / kMiB));
  RecordProperty("plain_peak_mib", static_cast<int>(plain_peak / kMiB));
  if (!testing::kUnderAddressSanitizer) {
    EXPECT_LT(hostile_peak, plain_peak + 16 * kMiB);
  }
}

// A file just below the limit is read, sealed, stored and snapshotted: about three copies of its
// value at most stand in memory at once. SQLite's page cache comes on top: it keeps the pages
// written (each sealed copy of the value), up to its ceiling of 64 MiB.
constexpr std::size_t kPageCacheCeiling = 64 * kMiB;
TEST(HostileInput, AnEnvFileJustBelowTheScanLimitCostsAScanAboutThreeTimesItsSize) {
  TempDir tmp;
  const fs::path large = tmp.path() / "large";
  const fs::path plain = tmp.path() / "plain";
  fs::create_directories(large);
  fs::create_directories(plain);
  const std::size_t value_bytes = kScanLimitBytes - 64;
  write_env_with_value(large / ".env", value_bytes);
  write_env_with_value(plain / ".env", 16);

  json detail;
  const std::size_t large_peak = import_and_rescan_peak(large, &detail);
  const std::size_t plain_peak = import_and_rescan_peak(plain);
  const json* file = file_named(detail, ".env");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ((*file)["entries"].size(), 2u);

  RecordProperty("large_peak_mib", static_cast<int>(large_peak / kMiB));
  RecordProperty("plain_peak_mib", static_cast<int>(plain_peak / kMiB));
  if (!testing::kUnderAddressSanitizer) {
    EXPECT_LT(large_peak, plain_peak + 3 * value_bytes + kPageCacheCeiling);
  }
}

// A valid bundle of one project whose .env holds one value of `value_bytes`, made in a child
// process: this one's own peak memory stays small, as it counts in what other tests measure.
fs::path write_bundle(const fs::path& folder, std::size_t value_bytes) {
  const fs::path path = folder / ("bundle-" + std::to_string(value_bytes) + ".json");
  const pid_t child = ::fork();
  if (child == 0) {
    BundlePayload payload;
    payload.projects.push_back(
        {"bundled", "/srv/bundled", {{".env", "default", {{"BIG", std::string(value_bytes, 'b'), 1}}}}, {}});
    const std::string json_text = write_bundle_payload(payload);
    const auto envelope = seal_bundle_payload(kPassphrase, json_text);
    if (!envelope.ok()) ::_exit(1);
    std::ofstream(path, std::ios::binary) << write_bundle_envelope(envelope.value());
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the bundle was not written";
  return path;
}

json bundle_request(const fs::path& bundle) {
  return {{"request", {{"bundle_path", bundle.string()}, {"passphrase", kPassphrase}, {"mode", "new"}}}};
}

TEST(HostileInput, ABundleWithAHundredMegabyteValueImportsWithinThreeTimesItsSize) {
  TempDir tmp, home;
  const fs::path project = tmp.path() / "project";
  fs::create_directories(project);
  std::ofstream(project / ".env") << "A=1\n";
  const fs::path bundle = write_bundle(tmp.path(), kHugeValueBytes);
  const std::size_t bundle_bytes = fs::file_size(bundle);

  IpcSession session(home.str());
  session.call("create_workspace_and_import", import_request(project.string()));
  const std::size_t before = session.peak_rss_bytes();
  const json summary = session.call("import_encrypted_bundle", bundle_request(bundle));
  EXPECT_EQ(summary["projects"].size(), 1u) << summary.dump();
  const std::size_t growth = session.peak_rss_bytes() - before;
  EXPECT_EQ(session.call("list_projects", json::object()).size(), 2u);

  RecordProperty("growth_mib", static_cast<int>(growth / kMiB));
  RecordProperty("bundle_mib", static_cast<int>(bundle_bytes / kMiB));
  if (!testing::kUnderAddressSanitizer) {
    EXPECT_LT(growth, 3 * bundle_bytes);
  }
}

// With too little address space for the bundle, the import answers an error; nothing of it is
// stored, the driver goes on, and its next edit and the same import with room to spare succeed.
TEST(HostileInput, AnImportThatRunsOutOfMemoryAnswersAnErrorAndTheDriverGoesOn) {
  if (testing::kUnderAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit";
  TempDir tmp, home;
  const fs::path project = tmp.path() / "project";
  fs::create_directories(project);
  write_env_with_value(project / ".env", kHugeValueBytes);
  std::ofstream(project / ".env.local") << "A=1\n";
  const fs::path bundle = write_bundle(tmp.path(), kHugeValueBytes);

  IpcSession session(home.str());
  session.limit_address_space(session.address_space_bytes() + 160 * kMiB);
  // The .env of a hundred megabytes is not read, so the import fits in the limit.
  const json imported = session.call("create_workspace_and_import", import_request(project.string()));
  ASSERT_TRUE(imported.is_object());
  const json* local = file_named(imported["detail"], ".env.local");
  ASSERT_NE(local, nullptr);
  const std::string entry_id = (*local)["entries"][0]["id"];

  session.limit_address_space(session.address_space_bytes() + 160 * kMiB);
  session.send("import_encrypted_bundle", bundle_request(bundle));
  const json refused = session.reply();
  ASSERT_TRUE(refused.is_object()) << "the driver ended";
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_EQ(refused["error"], "io error: Cannot allocate memory (os error 12)");
  EXPECT_EQ(session.call("list_projects", json::object()).size(), 1u);
  session.call("update_env_value", {{"request", {{"entry_id", entry_id}, {"value", "2"}}}});
  EXPECT_EQ(read_file(project / ".env.local"), "A=2\n");

  session.limit_address_space(std::nullopt);
  const json summary = session.call("import_encrypted_bundle", bundle_request(bundle));
  EXPECT_EQ(summary["projects"].size(), 1u);
  EXPECT_EQ(session.call("list_projects", json::object()).size(), 2u);
}

// One request line whose arguments open with `head` and end in a list of `count` empty texts.
std::string list_request(const std::string& command, const std::string& head, std::size_t count) {
  std::string line = "{\"cmd\":\"" + command + "\",\"args\":" + head + "[";
  line.reserve(line.size() + 3 * count + 8);
  for (std::size_t i = 0; i < count; ++i) line += i == 0 ? "\"\"" : ",\"\"";
  line += "]" + std::string(static_cast<std::size_t>(std::count(head.begin(), head.end(), '{')), '}') + "}";
  return line;
}

// How far the driver's peak memory rises while it answers `line`; its reply in `reply`.
std::size_t growth_answering(IpcSession& session, const std::string& line, json& reply) {
  const std::size_t before = session.peak_rss_bytes();
  session.send_line(line);
  reply = session.reply();
  return session.peak_rss_bytes() - before;
}

TEST(HostileInput, AHugeIdListCostsASmallMultipleOfItsTextAndALockedWorkspaceRefusesItFirst) {
  TempDir tmp, home;
  const fs::path project = tmp.path() / "project";
  fs::create_directories(project);
  std::ofstream(project / ".env") << "A=1\n";
  const std::size_t count = kIdCount;
  json reply;

  // Unlocked: the list is decoded, and then the id of no file ends the command.
  const std::string write_line =
      list_request("write_env_file", "{\"request\":{\"env_file_id\":\"nope\",\"entry_ids\":", count);
  IpcSession unlocked(home.str());
  unlocked.call("create_workspace_and_import", import_request(project.string()));
  const std::size_t decoded = growth_answering(unlocked, write_line, reply);
  EXPECT_EQ(reply["error"], "not found: env file") << reply.dump().substr(0, 200);
  unlocked.finish();

  // Locked (a new driver on the same data folder): refused before the list is decoded.
  const std::string compare_line = list_request("compare_env_files", "{\"envFileIds\":", count);
  IpcSession locked(home.str());
  const std::size_t refused = growth_answering(locked, compare_line, reply);
  EXPECT_EQ(reply["error"], "workspace is locked") << reply.dump().substr(0, 200);

  const std::size_t line_bytes = compare_line.size();
  RecordProperty("decoded_growth_mib", static_cast<int>(decoded / kMiB));
  RecordProperty("refused_growth_mib", static_cast<int>(refused / kMiB));
  RecordProperty("line_mib", static_cast<int>(line_bytes / kMiB));
  if (!testing::kUnderAddressSanitizer) {
    // The line as read, then four bytes an id; the refusal holds only the line.
    EXPECT_LT(decoded, 3 * line_bytes);
    EXPECT_LT(refused, 2 * line_bytes);
  }
}

}  // namespace
}  // namespace mirovan
