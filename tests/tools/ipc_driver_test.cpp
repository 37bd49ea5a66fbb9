#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/ipc_driver.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using testing::run_ipc;
using testing::TempDir;

// AddressSanitizer keeps freed blocks in quarantine, so the buffers a read grows through stay
// resident beside the one in use; the release build's run holds the tight bound.
constexpr std::size_t kHeldLineSlackMiB = testing::kUnderAddressSanitizer ? 160 : 96;

TEST(IpcDriver, AnswersEveryLineInOrderAndExitsAtEndOfInput) {
  TempDir home;
  auto run = run_ipc(home.str(),
                     "{\"cmd\":\"analytics_enabled\"}\n"
                     "{\"cmd\":\"no_such_command\",\"args\":{}}\n"
                     "{\"cmd\":\"analytics_enabled\",\"bytes\":true}\n"
                     "[1,2\n");
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  ASSERT_EQ(run.lines.size(), 4u);
  EXPECT_EQ(run.lines[0], R"({"ok":true,"value":false})");
  EXPECT_EQ(run.lines[1], R"({"ok":false,"error":"Command no_such_command not found"})");
  EXPECT_EQ(run.lines[2], R"({"ok":true,"value":false})");
  EXPECT_EQ(run.lines[3].rfind(R"({"ok":false,"error":"json error: )", 0), 0u) << run.lines[3];
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/share/com.tovik.mirovan-app/mirovan.sqlite3"));
}

TEST(IpcDriver, FatalStartUpFailureEndsNonZeroWithItsMessage) {
  TempDir home;
  // A file where the data folder should be makes the database impossible to open.
  home.write(".local/share/com.tovik.mirovan-app", "not a folder");
  auto run = run_ipc(home.str(), "");
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.stderr_text.find("failed to open Mirovan database: Io("), std::string::npos) << run.stderr_text;
}

}  // namespace
}  // namespace mirovan

namespace mirovan {
namespace {

TEST(IpcDriver, WorkspaceCommandsKeepTheFrameOrder) {
  testing::TempDir home;
  auto run = testing::run_ipc(home.str(),
                              "{\"cmd\":\"compare_env_files\",\"args\":{\"envFileIds\":\"x\"}}\n"
                              "{\"cmd\":\"compare_env_files\",\"args\":{\"envFileIds\":[\"nothing\"]}}\n"
                              "{\"cmd\":\"unlock_workspace\",\"args\":{\"passphrase\":\"correct horse\"}}\n"
                              "{\"cmd\":\"compare_env_files\",\"args\":{\"envFileIds\":[]}}\n"
                              "{\"cmd\":\"lock_workspace\"}\n"
                              "{\"cmd\":\"lock_workspace\"}\n"
                              "{\"cmd\":\"unlock_workspace\",\"args\":{\"passphrase\":\"wrong\"}}\n"
                              "{\"cmd\":\"unlock_workspace\",\"args\":[\"correct horse\"]}\n");
  ASSERT_EQ(run.lines.size(), 8u) << run.stderr_text;
  // Arguments are decoded before the key copy, and a locked workspace touches nothing.
  EXPECT_EQ(
      run.lines[0],
      R"({"ok":false,"error":"invalid args `envFileIds` for command `compare_env_files`: invalid type: string \"x\", expected a sequence"})");
  EXPECT_EQ(run.lines[1], R"({"ok":false,"error":"workspace is locked"})");
  EXPECT_EQ(run.lines[2].rfind(R"({"ok":true,"value":{"initialized":true,"unlocked":true,)", 0), 0u) << run.lines[2];
  EXPECT_EQ(run.lines[3], R"({"ok":true,"value":{"env_files":[],"rows":[]}})");
  EXPECT_EQ(run.lines[4].rfind(R"({"ok":true,"value":{"initialized":true,"unlocked":false,)", 0), 0u);
  // trusted_device reflects the one shared credential-store item, which other tests may touch.
  EXPECT_EQ(run.lines[5].rfind(R"({"ok":true,"value":{"initialized":true,"unlocked":false,)", 0), 0u);
  EXPECT_EQ(run.lines[6], R"({"ok":false,"error":"invalid passphrase"})");
  // The arguments object is what the shell hands over; an array is not an object.
  EXPECT_EQ(
      run.lines[7],
      R"({"ok":false,"error":"invalid args `passphrase` for command `unlock_workspace`: command unlock_workspace missing required key passphrase"})");
}

}  // namespace
}  // namespace mirovan

namespace mirovan {
namespace {

using testing::kMiB;
using testing::TempDir;

// Writes the input in pieces, so that this process never holds it.
class InputFile {
 public:
  explicit InputFile(const TempDir& dir) : path_(dir.str() + "/stdin"), out_(path_, std::ios::binary) {}
  InputFile& operator<<(std::string_view text) {
    out_ << text;
    return *this;
  }
  InputFile& repeat(std::string_view first, std::string_view then, std::size_t count) {
    std::string chunk;
    for (std::size_t k = 0; k < count; ++k) {
      chunk += k == 0 ? first : then;
      if (chunk.size() >= kMiB) {
        out_ << chunk;
        chunk.clear();
      }
    }
    out_ << chunk;
    return *this;
  }
  const std::string& close() {
    out_.close();
    return path_;
  }

 private:
  std::string path_;
  std::ofstream out_;
};

TEST(IpcDriver, ALineOverTheLimitIsRefusedWithoutBeingHeldAndTheNextLineIsAnswered) {
  TempDir home, io;
  const auto baseline = testing::run_ipc(home.str(), "{\"cmd\":\"analytics_enabled\"}\n");
  ASSERT_EQ(baseline.lines.size(), 1u) << baseline.stderr_text;

  InputFile input(io);
  input << R"({"cmd":"analytics_enabled","args":{"x":")";
  input.repeat("a", "a", 100 * kMiB) << "\"}}\n{\"cmd\":\"analytics_enabled\"}\n";
  const auto run = testing::run_ipc_file(home.str(), input.close());
  ASSERT_EQ(run.lines.size(), 2u) << run.stderr_text;
  EXPECT_EQ(run.lines[0], R"({"ok":false,"error":"request line longer than 64 MiB refused; it was read and dropped"})");
  EXPECT_EQ(run.lines[1], R"({"ok":true,"value":false})");
  EXPECT_EQ(run.exit_code, 0);
  // At most the limit's worth of the line is ever held.
  EXPECT_LT(run.peak_rss_bytes, baseline.peak_rss_bytes + kHeldLineSlackMiB * kMiB)
      << run.peak_rss_bytes << " against " << baseline.peak_rss_bytes;
}

TEST(IpcDriver, ALargeLineUnderTheLimitCostsASmallMultipleOfItsSize) {
  TempDir home, io;
  const auto baseline = testing::run_ipc(home.str(), "{\"cmd\":\"analytics_enabled\"}\n");
  ASSERT_EQ(baseline.lines.size(), 1u) << baseline.stderr_text;

  // Twenty million values in arguments that the command ignores, then a record with a member
  // it ignores: neither is held beyond the line itself.
  constexpr std::size_t kValues = 20'000'000;
  constexpr std::size_t kJunkBytes = 2 * kValues + 1;
  InputFile input(io);
  input << R"({"cmd":"analytics_enabled","args":[)";
  input.repeat("0", ",0", kValues) << "]}\n";
  input << R"({"cmd":"rescan_project","args":{"projectId":"p","junk":[)";
  input.repeat("0", ",0", kValues) << "]}}\n";
  const auto run = testing::run_ipc_file(home.str(), input.close());
  ASSERT_EQ(run.lines.size(), 2u) << run.stderr_text;
  EXPECT_EQ(run.lines[0], R"({"ok":true,"value":false})");
  EXPECT_EQ(run.lines[1], R"({"ok":false,"error":"workspace is locked"})");
  EXPECT_LT(run.peak_rss_bytes, baseline.peak_rss_bytes + 3 * kJunkBytes + 16 * kMiB)
      << run.peak_rss_bytes << " against " << baseline.peak_rss_bytes;
}

}  // namespace
}  // namespace mirovan

namespace mirovan {
namespace {

std::string import_line(const testing::TempDir& project) {
  return R"({"cmd":"create_workspace_and_import","args":{"request":{"target":{"path":")" + project.str() +
         R"(","kind":"folder"},"passphrase":"pass phrase","trust_device":false}}})"
         "\n";
}

// A reply of many megabytes (the detail of a file of blank lines, one parse issue each) goes out
// around the command's own text: the driver holds it once, beside what the import itself needs
// (at most SQLite's 64 MiB page cache and the parse of the file).
TEST(IpcDriver, AReplyLineIsWrittenWithoutASecondCopyOfTheReply) {
  constexpr std::size_t kLines = 400'000;
  testing::TempDir small_home, large_home, small, large;
  small.write(".env", "\n");
  large.write(".env", std::string(kLines, '\n'));
  const auto baseline = testing::run_ipc(small_home.str(), import_line(small));
  ASSERT_EQ(baseline.lines.size(), 1u) << baseline.stderr_text;
  const auto run = testing::run_ipc(large_home.str(), import_line(large));
  ASSERT_EQ(run.lines.size(), 1u) << run.stderr_text;
  const std::string& reply = run.lines[0];
  ASSERT_TRUE(reply.starts_with(R"({"ok":true,"value":{"detail":{"project":)")) << reply.substr(0, 200);
  ASSERT_TRUE(reply.ends_with(R"(,"was_existing":false}})")) << reply.substr(reply.size() - 200);
  EXPECT_NE(reply.find(R"("issue_type":"blank","line_number":400000,"message":"Blank line"})"), std::string::npos);
  // Under AddressSanitizer its quarantine (256 MiB) and shadow hold the import's freed blocks and
  // grow with what is live; the release build's run holds the tight bound that catches a copy.
  constexpr std::size_t kSlackMiB = testing::kUnderAddressSanitizer ? 512 : 24;
  const std::size_t bound = baseline.peak_rss_bytes + reply.size() + 64 * kMiB + 40 * kLines + kSlackMiB * kMiB;
  EXPECT_LT(run.peak_rss_bytes, bound) << run.peak_rss_bytes << " against " << baseline.peak_rss_bytes
                                       << " and a reply of " << reply.size();
}

}  // namespace
}  // namespace mirovan
