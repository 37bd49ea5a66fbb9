#include "support/xvfb.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace mirovan::testing {

namespace {

pid_t server = -1;

}  // namespace

bool start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string fd_text = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb",         "-displayfd", fd_text.c_str(), "-screen", "0",
                        "1280x1024x24", "-nolisten",  "tcp",           nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&server, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    server = -1;
    close(fds[0]);
    return false;
  }
  std::string display;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') display += c;
  close(fds[0]);
  if (display.empty()) return false;
  setenv("DISPLAY", (":" + display).c_str(), 1);
  // No accessibility bus and no GPU under the private server.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  // Without a session bus, GIO would autolaunch one on the private display, and its end with
  // that display would take this process down.
  if (getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  return true;
}

void stop_xvfb() {
  if (server > 0) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    server = -1;
  }
}

void kill_xvfb() {
  if (server > 0) kill(server, SIGTERM);
}

pid_t xvfb_pid() { return server; }

}  // namespace mirovan::testing
