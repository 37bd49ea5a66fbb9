// The real mirovan program started twice on one data folder: the second start presents the
// first one's window and ends, while a start with another data folder runs beside them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

extern char** environ;

namespace mirovan {
namespace {

using testing::TempDir;

// Starts the program with its own HOME and data folder, output into `log`.
pid_t start_mirovan(const std::string& home, const std::string& log) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("SENTRY_", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + home);
  env.push_back("XDG_DATA_HOME=" + home + "/data");
  env.push_back("SENTRY_DSN=");  // blank: no reports from tests
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string binary = MIROVAN_BINARY;
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool poll_until(const std::function<bool()>& done, double limit_seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// The viewable top-level window whose _NET_WM_PID is `pid`, or None.
Window viewable_window_of(pid_t pid) {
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
    if (XGetWindowProperty(d, children[k], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &rest, &data) ==
            Success &&
        data != nullptr) {
      const unsigned long owner = format == 32 && items == 1 ? *reinterpret_cast<unsigned long*>(data) : 0;
      XWindowAttributes attributes{};
      if (owner == static_cast<unsigned long>(pid) && XGetWindowAttributes(d, children[k], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        found = children[k];
      }
    }
    if (data != nullptr) XFree(data);
  }
  if (children != nullptr) XFree(children);
  return found;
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
