// The real program run beside the window tests, and its top-level X windows. Include it after
// every other header: Xlib's macros (None, Bool, Status) would break those that come later.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

extern char** environ;

namespace mirovan::testing {

// Starts `argv` (its program looked up on the search path) with this process's environment but
// HOME, XDG_DATA_HOME and SENTRY_* (blank SENTRY_DSN: no reports from tests) and with
// `environment` added, its output into `log`; its pid, or -1.
inline pid_t start_program(std::vector<std::string> argv, const std::vector<std::string>& environment,
                           const std::string& log) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("SENTRY_", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back("SENTRY_DSN=");
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A safety net for a program that never gets there, not a time the behaviour depends on.
inline bool poll_until(const std::function<bool()>& done, double limit_seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

inline Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// The viewable top-level window whose _NET_WM_PID is `pid` (and whose title is `title`, when
// given), or None.
inline Window viewable_window_of(pid_t pid, const char* title = nullptr) {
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
    const bool titled =
        title == nullptr || (XFetchName(d, children[k], &name) != 0 && name != nullptr && name == std::string(title));
    if (owner == static_cast<unsigned long>(pid) && titled && XGetWindowAttributes(d, children[k], &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      found = children[k];
    }
    if (name != nullptr) XFree(name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace mirovan::testing
