// The real mirovan program started twice on one data folder: the second start presents the
// first one's window and ends, while a start with another data folder runs beside them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "app/gtk/program_windows.hpp"

namespace mirovan {
namespace {

using testing::poll_until;
using testing::TempDir;
using testing::viewable_window_of;
using testing::x_display;

// Starts the program with its own HOME and data folder, output into `log`.
pid_t start_mirovan(const std::string& home, const std::string& log) {
  return testing::start_program({MIROVAN_BINARY}, {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data"}, log);
}

Window focused_window() {
  Display* d = x_display();
  XSync(d, False);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus;
}

// Waits for the child to exit and gives its status, or -1 after the bound.
int exit_status_within(pid_t pid, double limit_seconds = 30) {
  int status = 0;
  pid_t ended = 0;
  poll_until([&] { return (ended = waitpid(pid, &status, WNOHANG)) != 0; }, limit_seconds);
  if (ended != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(SingleInstance, ASecondStartOnTheSameDataFolderPresentsTheFirstWindowAndEnds) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || std::string(bus) == "disabled:") GTEST_SKIP() << "needs a session bus (dbus-run-session)";
  TempDir home, other_home, logs;
  const std::string log = logs.str() + "/mirovan.log";

  const pid_t first = start_mirovan(home.str(), log);
  ASSERT_GT(first, 0);
  Window window = None;
  ASSERT_TRUE(poll_until([&] { return (window = viewable_window_of(first)) != None; })) << logs.read("mirovan.log");

  // Focus elsewhere, so that only a presentation brings it back.
  XSetInputFocus(x_display(), PointerRoot, RevertToPointerRoot, CurrentTime);
  ASSERT_NE(focused_window(), window);

  const pid_t second = start_mirovan(home.str(), log);
  ASSERT_GT(second, 0);
  EXPECT_EQ(exit_status_within(second), 0) << logs.read("mirovan.log");
  EXPECT_EQ(viewable_window_of(second), static_cast<Window>(None));
  EXPECT_TRUE(poll_until([&] { return focused_window() == window; })) << logs.read("mirovan.log");
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first start keeps running";

  // Another data folder is another workspace: it opens its own window beside the first.
  const pid_t beside = start_mirovan(other_home.str(), log);
  ASSERT_GT(beside, 0);
  EXPECT_TRUE(poll_until([&] { return viewable_window_of(beside) != None; })) << logs.read("mirovan.log");
  EXPECT_EQ(waitpid(beside, nullptr, WNOHANG), 0);

  stop(beside);
  stop(first);
  if (waitpid(second, nullptr, WNOHANG) == 0) stop(second);
}

}  // namespace
}  // namespace mirovan
