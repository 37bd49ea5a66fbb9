// Real drags from another X client onto the window: a small GTK program offers the drag and
// xdotool moves the pointer through the X server, so the window sees the XDND protocol exactly
// as it does from a file manager or a browser.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtk/window_harness.hpp"
#include "shared/json_writer.hpp"

extern char** environ;

namespace mirovan::testing {
namespace {

// A child process whose standard output the test reads line by line.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  bool started() const { return pid_ > 0; }

  // Iterates the main loop (the window under test lives in this process) until a whole line
  // arrives; empty when none came within 30 s or the child ended first.
  std::string next_line() {
    std::string line;
    iterate_until([&] {
      drain();
      const std::size_t end = buffer_.find('\n');
      if (end == std::string::npos) return eof_;
      line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return true;
    });
    return line;
  }
  // Iterates the main loop until the child has exited (at most 30 s); true when it exited with 0.
  bool finished() {
    int status = 0;
    iterate_until([&] {
      if (!exited_ && waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = status;
      }
      return exited_;
    });
    return exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  }

 private:
  void drain() {
    char chunk[256];
    for (;;) {
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) eof_ = true;
      return;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool eof_ = false;
  bool exited_ = false;
  int status_ = 0;
};

// Every navigation the web views are asked to allow, seen before any handler decides.
struct NavigationLog {
  std::vector<std::string> urls;
  gulong hook = 0;
  guint signal = 0;
  NavigationLog() {
    signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    hook = g_signal_add_emission_hook(signal, 0, record, this, nullptr);
  }
  ~NavigationLog() { g_signal_remove_emission_hook(signal, hook); }
  static gboolean record(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    if (count < 3) return TRUE;
    const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return TRUE;
    }
    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    static_cast<NavigationLog*>(data)->urls.emplace_back(uri != nullptr ? uri : "");
    return TRUE;
  }
  bool saw(const std::string& url) const {
    for (const std::string& seen : urls) {
      if (seen == url) return true;
    }
    return false;
  }
};

class DragFromAnotherClient : public ShellTest {
 protected:
  // Drags from the source window (offering `target` with `data`) to the middle of the main
  // window and drops there; true when the source says the drag ended.
  bool drag_and_drop(const std::string& target, const std::vector<std::string>& data, bool* dropped = nullptr) {
    std::vector<std::string> args = {MIROVAN_DRAG_SOURCE, "1000", "100", target};
    args.insert(args.end(), data.begin(), data.end());
    Child source(args);
    if (!source.started() || source.next_line() != "ready") return false;
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window())), &x, &y);
    // Small steps: each motion is one XDND position message to whichever window is below.
    // Small steps, each a moment apart: every motion is one XDND position message to the window
    // below, which answers whether it takes the drop before the button is let go.
    std::vector<std::string> moves = {"xdotool", "mousemove", "--sync", "1100", "200", "mousedown", "1"};
    const int path[][2] = {{1090, 190}, {1000, 250}, {x + 600, y + 300}, {x + 400, y + 300}, {x + 405, y + 305},
                           {x + 410, y + 310}};
    for (const auto& at : path) {
      moves.insert(moves.end(), {"mousemove", std::to_string(at[0]), std::to_string(at[1]), "sleep", "0.3"});
    }
    moves.insert(moves.end(), {"mouseup", "1"});
    Child pointer(moves);
    const bool moved = pointer.started() && pointer.finished();
    const std::string ended = source.next_line();
    if (dropped != nullptr) *dropped = ended == "ended 1";
    return moved && ended.rfind("ended ", 0) == 0;
  }
};

TEST_F(DragFromAnotherClient, AFileDroppedOnTheWindowReachesThePageWithItsPath) {
  TempDir project;
  project.write(".env", "A=1\n");
  const std::string path = project.str() + "/.env";
  run_js("window.drops = []; window.__MIROVAN_INTERNALS__.listen('mirovan://drag-drop', (p) => drops.push(p));"
         "return null");
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  bool dropped = false;
  ASSERT_TRUE(drag_and_drop("text/uri-list", {uri}, &dropped));
  g_free(uri);
  EXPECT_TRUE(dropped);
  ASSERT_TRUE(iterate_until([&] { return run_js("return drops.length") != "0"; }));
  EXPECT_EQ(run_js("return drops.map((d) => d.paths)"), "[[" + json_string(path) + "]]");
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "mirovan://localhost/index.html");
}

TEST_F(DragFromAnotherClient, ADragOfferingOnlyAUrlOrTextNeverLeavesThePage) {
  TempDir secrets;
  secrets.write("secret.txt", "SECRET_MARKER_5d1c\n");
  const std::string file_url = "file://" + secrets.str() + "/secret.txt";
  struct Case {
    const char* target;
    std::vector<std::string> data;
    bool loads;  // WebKit's own handling of the drop asks to load the URL
  };
  const Case cases[] = {
      {"_NETSCAPE_URL", {file_url, "secret"}, true},
      {"text/plain", {file_url}, false},
      {"text/plain", {"data:text/html,<p>SECRET_MARKER_5d1c</p>"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.data[0]);
    NavigationLog log;
    // The first drop a fresh web process sees does not always start a load; a few tries settle it.
    for (int attempt = 0; attempt < 3 && (attempt == 0 || (c.loads && !log.saw(c.data[0]))); ++attempt) {
      bool dropped = false;
      ASSERT_TRUE(drag_and_drop(c.target, c.data, &dropped));
      EXPECT_TRUE(dropped);
    }
    EXPECT_EQ(log.saw(c.data[0]), c.loads);
    // A load that got through replaces the page a moment after it was allowed; give it that moment.
    iterate_until([] { return false; }, 1);
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "mirovan://localhost/index.html");
    EXPECT_EQ(run_js("return location.href"), "\"mirovan://localhost/index.html\"");
    EXPECT_EQ(run_js("return [document.body.innerText, ...Array.from(document.querySelectorAll('input, textarea'),"
                     " (e) => e.value)].some((t) => t.includes('SECRET_MARKER_5d1c'))"),
              "false");
  }
}

}  // namespace
}  // namespace mirovan::testing
