// The automation entry exists only in builds with the test hooks; other builds refuse the flag
// before any window exists.
#include <gtest/gtest.h>

#include <chrono>

#include "app/gtk/automation.hpp"
#include "support/process.hpp"

namespace mirovan::testing {
namespace {

#ifdef MIROVAN_TEST_HOOKS

TEST(AutomationEntry, TheFlagAsksForAnAutomatedMainView) {
  EXPECT_TRUE(gtk::shell_options_from_arguments({"mirovan", "--automation"}).automation);
  EXPECT_TRUE(gtk::shell_options_from_arguments({"mirovan", "--other", "--automation"}).automation);
  EXPECT_FALSE(gtk::shell_options_from_arguments({"mirovan"}).automation);
  EXPECT_FALSE(gtk::shell_options_from_arguments({"--automation"}).automation);  // only the program's name
  EXPECT_FALSE(gtk::shell_options_from_arguments({}).automation);
}

#else

TEST(AutomationEntry, ABuildWithoutTestHooksRefusesTheFlagWithAMessage) {
  const ProcessResult result =
      run_process({MIROVAN_BINARY, "--automation"}, {{"DISPLAY", std::nullopt}}, std::chrono::seconds(30));
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(
      result.standard_error.find("--automation is only available in builds configured with -DMIROVAN_TEST_HOOKS=ON"),
      std::string::npos)
      << result.standard_error;
  EXPECT_FALSE(gtk::shell_options_from_arguments({"mirovan"}).automation);
}

#endif

}  // namespace
}  // namespace mirovan::testing
