// The real mirovan program started with its data folder on a full disk: the window says why it
// cannot start, and once that message is closed the process ends with the same message on
// standard error. The disk is a small tmpfs filled to the last byte, mounted in a private mount
// namespace (unshare -rm) around the program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "app/gtk/shell.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "app/gtk/program_windows.hpp"

namespace mirovan {
namespace {

using testing::poll_until;
using testing::TempDir;
using testing::viewable_window_of;
using testing::x_display;

void close_window(Window window) {
  Display* d = x_display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
}

TEST(StartFailureWindow, AFullDiskUnderTheDataFolderIsShownInTheWindowAndOnStandardError) {
  TempDir mount_point, logs;
  const testing::CapturedRun probe = testing::run_captured(
      {"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"", mount_point.str()}, {}, "/", "",
      std::chrono::seconds(60));
  if (!probe.exited || probe.exit_code != 0) {
    GTEST_SKIP() << "no private mount namespace with a tmpfs can be made here (unshare -rm): " << probe.standard_error;
  }
  const std::string home = mount_point.str() + "/home";
  const std::string log = logs.str() + "/mirovan.log";

  const pid_t pid = testing::start_program(
      {"unshare", "-rm", "sh", "-c",
       "mount -t tmpfs -o size=1m tmpfs \"$0\" && mkdir \"$1\" && { cat /dev/zero > \"$0/filler\" 2>/dev/null; true; } "
       "&& HOME=\"$1\" exec \"$2\"",
       mount_point.str(), home, MIROVAN_BINARY},
      {}, log);
  ASSERT_GT(pid, 0);

  Window message = None;
  const bool shown = poll_until([&] { return (message = viewable_window_of(pid, gtk::kStartFailureTitle)) != None; });
  if (!shown) kill(pid, SIGKILL);
  int status = 0;
  if (shown) {
    // The process waits on the message until it is closed.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
    close_window(message);
  }
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(shown) << logs.read("mirovan.log");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  EXPECT_NE(logs.read("mirovan.log")
                .find("panic: failed to open Mirovan database: no space is left on the disk that holds the data "
                      "folder " +
                      home + "/.local/share/com.tovik.mirovan-app; free some space there and start Mirovan again"),
            std::string::npos)
      << logs.read("mirovan.log");
}

}  // namespace
}  // namespace mirovan
