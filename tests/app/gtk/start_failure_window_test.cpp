// The real mirovan program started with its data folder on a full disk: the window says why it
// cannot start, and once that message is closed the process ends with the same message on
// standard error. The disk is a small tmpfs filled to the last byte, mounted in a private mount
// namespace (unshare -rm) around the program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/gtk/shell.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

extern char** environ;

namespace mirovan {
namespace {

using testing::TempDir;

// A safety net for a program that never shows its window, not a time the behaviour depends on.
bool poll_until(const std::function<bool()>& done, double limit_seconds = 60) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// The viewable top-level window titled `title` of process `pid`, or None.
Window window_titled(pid_t pid, const std::string& title) {
  Display* d = x_display();
  XSync(d, False);
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = None;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return None;
  for (unsigned int k = 0; k < count && found == None; ++k) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, rest = 0;
    unsigned char* data = nullptr;
    unsigned long owner = 0;
    if (XGetWindowProperty(d, children[k], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &rest, &data) ==
            Success &&
        data != nullptr) {
      owner = format == 32 && items == 1 ? *reinterpret_cast<unsigned long*>(data) : 0;
    }
    if (data != nullptr) XFree(data);
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (owner == static_cast<unsigned long>(pid) && XFetchName(d, children[k], &name) != 0 && name != nullptr &&
        title == name && XGetWindowAttributes(d, children[k], &attributes) != 0 && attributes.map_state == IsViewable) {
      found = children[k];
    }
    if (name != nullptr) XFree(name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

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

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("SENTRY_", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back("SENTRY_DSN=");  // blank: no reports from tests
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> args = {
      "unshare",
      "-rm",
      "sh",
      "-c",
      "mount -t tmpfs -o size=1m tmpfs \"$0\" && mkdir \"$1\" && { cat /dev/zero > \"$0/filler\" 2>/dev/null; true; } "
      "&& HOME=\"$1\" exec \"$2\"",
      mount_point.str(),
      home,
      MIROVAN_BINARY};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "unshare", &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  Window message = None;
  const bool shown = poll_until([&] { return (message = window_titled(pid, gtk::kStartFailureTitle)) != None; });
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
