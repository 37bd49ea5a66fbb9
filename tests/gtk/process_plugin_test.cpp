// The process plugin's restart, in a child process so that the exec replaces only the child.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "platform/gtk/plugins.hpp"
#include "support/temp_dir.hpp"

namespace mirovan::testing {
namespace {

std::string script(const std::string& word) { return "#!/bin/sh\necho " + word + " > \"$MV_RESTART_MARKER\"\n"; }

// The updater replaces the program's file while it runs; the restart must start that new file,
// not the old one the running process still holds.
TEST(ProcessPlugin, RestartStartsTheProgramFileAsItIsNowSoAnInstalledUpdateRuns) {
  TempDir dir;
  const std::string program = (dir.path() / "mirovan").string();
  const std::string marker = (dir.path() / "ran").string();
  AtomicWriteOptions executable;
  executable.exact_mode = 0755;
  ASSERT_TRUE(write_file_atomically(program, script("old"), executable).ok());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An argument the test program itself would only list its tests with and exit.
    Plugin plugin = gtk::make_process_plugin({program, "--gtest_list_tests"}, program);
    if (!write_file_atomically(program, script("new"), executable).ok()) _exit(3);
    setenv("MV_RESTART_MARKER", marker.c_str(), 1);
    const Json args = Json::object();
    PluginCall call{"restart", &args, AppHandle{}};
    (void)plugin.commands.at("restart").handler(call);
    _exit(4);  // only reached when the exec failed
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(std::filesystem::exists(marker)) << "the restart did not start the program's file";
  EXPECT_EQ(dir.read("ran"), "new\n");
}

}  // namespace
}  // namespace mirovan::testing
