#include <gtest/gtest.h>

#include <filesystem>

#include "support/ipc_driver.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using testing::run_ipc;
using testing::TempDir;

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
