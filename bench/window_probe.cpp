// Window probes for bench/run: the real window (the shell as the application starts it) and a
// bare WebKitGTK view, each under its own private X server.
//
//   window_probe memory app|bare     resident memory of this process and its WebKit processes once
//                                    the landing screen (or the bare view's empty page) has settled
//   window_probe page SPEC_JSON      the page's timings, driven by script in the real window (below)
//
// Each prints one JSON object on its last line.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/gtk/app.hpp"

extern char** environ;

namespace {

using Json = nlohmann::json;

pid_t xvfb_pid = -1;

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "window_probe: %s\n", text.c_str());
  if (xvfb_pid > 0) kill(xvfb_pid, SIGTERM);
  std::exit(2);
}

void stop_xvfb() {
  if (xvfb_pid > 0) {
    kill(xvfb_pid, SIGTERM);
    waitpid(xvfb_pid, nullptr, 0);
    xvfb_pid = -1;
  }
}

// A private X server on a free display (-displayfd), as the window tests use.
void start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) die("pipe");
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string fd_text = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&xvfb_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) die("cannot start Xvfb");
  std::string display;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') display += c;
  close(fds[0]);
  if (display.empty()) die("Xvfb gave no display");
  setenv("DISPLAY", (":" + display).c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  if (getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  if (!gtk_init_check(nullptr, nullptr)) die("cannot open the display");
}

gboolean on_deadline(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

bool iterate_until(const std::function<bool()>& done, double seconds) {
  bool expired = false;
  const guint deadline = g_timeout_add(static_cast<guint>(seconds * 1000), on_deadline, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(deadline);
  return done();
}

void settle(double seconds) {
  iterate_until([] { return false; }, seconds);
}

struct JsCall {
  bool done = false;
  bool failed = false;
  std::string result;
};

void on_js_finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<JsCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    call->failed = true;
    call->result = error != nullptr ? error->message : "unknown JavaScript failure";
    if (error != nullptr) g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    call->result = text != nullptr ? text : "null";
    g_free(text);
    g_object_unref(value);
  }
  call->done = true;
}

// Runs `body` as the body of an async function in the page; its result as JSON text.
std::string run_js(WebKitWebView* view, const std::string& body, double seconds = 120) {
  const std::string wrapped = "return (async () => {\n" + body +
                              "\n})().then((v) => JSON.stringify(v === undefined ? null : v));";
  auto* call = new JsCall;
  webkit_web_view_call_async_javascript_function(view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_js_finished, call);
  if (!iterate_until([call] { return call->done; }, seconds)) die("script did not finish: " + body.substr(0, 200));
  if (call->failed) die("script threw: " + call->result + "\n" + body.substr(0, 400));
  return call->result;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
}

// Resident memory in KiB of `pid` (VmRSS) and the parent of each process.
long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* proc = opendir("/proc");
  while (dirent* d = readdir(proc)) {
    const pid_t pid = std::atoi(d->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    out[pid] = ppid;
  }
  closedir(proc);
  return out;
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// This process and every process below it but the X server, by name, with the total.
Json memory_of_tree() {
  const auto parent = parents();
  Json out = {{"processes", Json::object()}};
  long total = 0;
  std::vector<pid_t> queue = {getpid()};
  while (!queue.empty()) {
    const pid_t pid = queue.back();
    queue.pop_back();
    if (pid == xvfb_pid) continue;
    const long kb = rss_kb(pid);
    const std::string name = pid == getpid() ? "ui process" : process_name(pid);
    out["processes"][name] = out["processes"].value(name, 0L) + kb;
    total += kb;
    for (const auto& [child, of] : parent) {
      if (of == pid) queue.push_back(child);
    }
  }
  out["total_kb"] = total;
  return out;
}

// The landing screen has drawn once its first button is there.
constexpr const char* kLandingShown =
    "for (let i = 0; i < 600; ++i) { if (document.querySelector('button')) return true;"
    " await new Promise((r) => setTimeout(r, 50)); } return false;";

int memory_app() {
  char folder[] = "/tmp/mirovan-window-probe-XXXXXX";
  if (mkdtemp(folder) == nullptr) die("mkdtemp");
  setenv("XDG_DATA_HOME", folder, 1);
  auto app = mirovan::gtk::start_app(mirovan::frontend_asset_entries(), false, mirovan::gtk::ShellOptions{false});
  WebKitWebView* view = app.shell->web_view("main");
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &loaded);
  if (!iterate_until([&] { return loaded; }, 60)) die("the page did not load");
  if (run_js(view, kLandingShown) != "true") die("the landing screen did not show");
  settle(3);
  std::cout << memory_of_tree().dump() << "\n";
  app = {};
  std::system(("rm -rf " + std::string(folder)).c_str());
  return 0;
}

int memory_bare() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &loaded);
  webkit_web_view_load_html(view, "<!doctype html><html><body></body></html>", nullptr);
  if (!iterate_until([&] { return loaded; }, 60)) die("the empty page did not load");
  settle(3);
  std::cout << memory_of_tree().dump() << "\n";
  gtk_widget_destroy(window);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  start_xvfb();
  int rc = 2;
  if (args.size() == 2 && args[0] == "memory" && args[1] == "app") {
    rc = memory_app();
  } else if (args.size() == 2 && args[0] == "memory" && args[1] == "bare") {
    rc = memory_bare();
  } else {
    std::fprintf(stderr, "usage: window_probe memory app|bare\n");
  }
  stop_xvfb();
  return rc;
}
