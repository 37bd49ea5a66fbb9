// The driver started with its data folder on a full disk ends with a message that says so and
// names the folder (tests/support/small_filesystem.hpp).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/process.hpp"
#include "support/small_filesystem.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

void expect_no_space_message(const std::string& home, bool with_database) {
  const std::string data = home + "/.local/share/com.tovik.mirovan-app";
  if (with_database) {
    // A data folder in use before the disk filled: its database is there, its write-ahead log not.
    const testing::CapturedRun first = testing::run_captured(
        {MIROVAN_IPC_BINARY}, {{"HOME", home}, {"XDG_DATA_HOME", std::nullopt}}, "/", "", std::chrono::minutes(2));
    ASSERT_TRUE(first.exited && first.exit_code == 0) << first.standard_error;
    ASSERT_TRUE(std::filesystem::exists(data + "/mirovan.sqlite3"));
  }
  testing::DiskFiller filler(home);
  const testing::CapturedRun run = testing::run_captured(
      {MIROVAN_IPC_BINARY}, {{"HOME", home}, {"XDG_DATA_HOME", std::nullopt}}, "/", "", std::chrono::minutes(2));
  EXPECT_FALSE(run.exited && run.exit_code == 0);
  EXPECT_NE(run.standard_error.find("panic: failed to open Mirovan database: no space is left on the disk that holds "
                                    "the data folder " +
                                    data + "; free some space there and start Mirovan again"),
            std::string::npos)
      << run.standard_error;
}

TEST(FullDiskAtStartUp, TheDriverSaysThatNoSpaceIsLeftForItsDataFolder) {
  testing::SmallFilesystem small("1m");
  if (small.unavailable) GTEST_SKIP() << *small.unavailable;
  if (!small.inside()) return;
  testing::TempDir first_start, later_start;
  expect_no_space_message(first_start.str(), false);
  expect_no_space_message(later_start.str(), true);
}

}  // namespace
}  // namespace mirovan
