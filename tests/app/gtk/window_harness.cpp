/*
 * Helpers for driving a real GTK window and its web view from a test, together with the fixture
 * that starts and stops the application. Most waits go through iterate_until with a condition to
 * test, so GTK and WebKit callbacks can run while a test waits. Asynchronous results come back
 * through small shared records that a callback fills in and the waiting code polls. Child
 * processes are watched the same way, with a non-blocking pipe and a non-blocking waitpid.
 */
#include "app/gtk/window_harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace mirovan::testing {

namespace {

// Shared between save_snapshot and its callback. A null surface with done set means that the
// snapshot failed.
struct SnapshotCall {
  bool done = false;
  cairo_surface_t* surface = nullptr;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<SnapshotCall*>(data);
  // The finish call hands over ownership of the surface, so save_snapshot destroys it after
  // writing. Setting done comes last because it ends the wait.
  call->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  call->done = true;
}

}  // namespace

bool save_snapshot(WebKitWebView* view, const std::string& png_path, double limit_seconds) {
  auto* call = new SnapshotCall;  // outlives a timed-out call, whose callback may still come
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                               call);
  if (!iterate_until([call] { return call->done; }, limit_seconds)) return false;
  const bool written =
      call->surface != nullptr && cairo_surface_write_to_png(call->surface, png_path.c_str()) == CAIRO_STATUS_SUCCESS;
  if (call->surface != nullptr) cairo_surface_destroy(call->surface);
  delete call;
  return written;
}

// Asks for the size, then polls the page until it reports exactly that viewport, since a resize
// takes effect only later. For 800 by 600 the script's JSON result must equal "[800,600]", without
// spaces.
bool resize_window(GtkWindow* window, WebKitWebView* view, int width, int height, double limit_seconds) {
  gtk_window_resize(window, width, height);
  const std::string wanted = "[" + std::to_string(width) + "," + std::to_string(height) + "]";
  for (double waited = 0; waited < limit_seconds; waited += 0.05) {
    if (run_js(view, "return [innerWidth, innerHeight]", limit_seconds) == wanted) return true;
    // The condition is never true, so this simply runs the main loop for 0.05 seconds, letting the
    // resize reach the page before the next query.
    iterate_until([] { return false; }, 0.05);
  }
  return false;
}

// Returns null if nothing matches, and the last match if several do. The caller gets a borrowed
// widget: only the list itself is freed.
GtkWidget* visible_toplevel(GType type) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* t = toplevels; t != nullptr; t = t->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(t->data, type) && gtk_widget_get_visible(GTK_WIDGET(t->data))) {
      found = GTK_WIDGET(t->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// A main loop source callback that moves one step per call and keeps itself scheduled until the
// dialog is answered. It waits for a visible chooser, sets the path once, then accepts on a later
// call when the chooser reports that path. An empty path cancels at once.
gboolean answer_visible_chooser(gpointer data) {
  auto* answer = static_cast<ChooserAnswer*>(data);
  GtkWidget* dialog = visible_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  answer->title = title != nullptr ? title : "";
  if (answer->path.empty()) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    answer->done = true;
    return G_SOURCE_REMOVE;
  }
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (!answer->set) {
    if (answer->folder) {
      gtk_file_chooser_set_current_folder(chooser, answer->path.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, answer->path.c_str());
    }
    answer->set = true;
    return G_SOURCE_CONTINUE;
  }
  gchar* chosen = gtk_file_chooser_get_filename(chooser);
  // The comparison is on exact text, so answer->path must be spelled as the chooser returns it; a
  // trailing slash on one side only would keep this waiting.
  const bool ready = chosen != nullptr && answer->path == chosen;
  g_free(chosen);
  if (!ready) return G_SOURCE_CONTINUE;  // the chooser loads folders asynchronously
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  answer->done = true;
  return G_SOURCE_REMOVE;
}

// A throw or a timeout records a non-fatal test failure and returns an empty string, so the
// calling test carries on.
std::string run_js(WebKitWebView* view, const std::string& body, double limit_seconds) {
  ScriptOutcome outcome = run_script(view, body, limit_seconds);
  switch (outcome.status) {
    case ScriptOutcome::Status::kFinished: return std::move(outcome.text);
    case ScriptOutcome::Status::kThrew:
      ADD_FAILURE() << "the script threw: " << outcome.text << "\n" << body;
      return "";
    case ScriptOutcome::Status::kTimedOut: break;
  }
  ADD_FAILURE() << "the script did not finish: " << body;
  return "";
}

Child::Child(std::vector<std::string> args) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child. The dup2 action below makes a copy
  // without that flag, leaving the child only its standard output.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read would never report end of file after the child
  // exits.
  close(fds[1]);
  out_ = fds[0];
  // drain runs inside the main loop's wait, so a read with no data has to return at once instead
  // of blocking.
  fcntl(out_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
  // A child already reaped by finished is skipped, because its process id may by then belong to
  // another process.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

void Child::drain() {
  char chunk[256];
  for (;;) {
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    // Zero means that the writers have closed the pipe. A negative result, such as no data yet,
    // also ends this round but leaves eof_ alone, so a later call tries again.
    if (n == 0) eof_ = true;
    return;
  }
}

// Returns one line without its newline and keeps the rest buffered: "a\nb\n" gives "a", then "b".
// An empty result can mean a blank line, end of output or a timeout; an unterminated last piece is
// not returned.
std::string Child::next_line() {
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

bool Child::finished() {
  iterate_until([&] {
    // Once the child is reaped, exited_ stops further waitpid calls and status_ keeps its value,
    // so finished can be called repeatedly.
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  });
  // A child killed by a signal counts as a failure, as does a non-zero exit code or one still
  // running when the wait ends.
  return exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

NavigationLog::NavigationLog() {
  signal_ = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  // An emission hook sees the signal from every web view in the process, including ones created
  // later. It holds this object's address, so the log must stay in place until the destructor
  // removes the hook.
  hook_ = g_signal_add_emission_hook(signal_, 0, record, this, nullptr);
}

NavigationLog::~NavigationLog() { g_signal_remove_emission_hook(signal_, hook_); }

gboolean NavigationLog::record(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  // The values are the emitting view, the decision and its type. Returning TRUE on each path keeps
  // the hook installed; it has no say in the policy decision.
  if (count < 3) return TRUE;
  const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return TRUE;
  }
  auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  static_cast<NavigationLog*>(data)->urls_.emplace_back(uri != nullptr ? uri : "");
  return TRUE;
}

bool NavigationLog::saw(const std::string& url) const {
  for (const std::string& seen : urls_) {
    if (seen == url) return true;
  }
  return false;
}

void ShellTest::SetUp() {
  // Set before the application starts, so that data folder lookups made during startup already
  // find the test's own folder.
  setenv("XDG_DATA_HOME", data_home_.str().c_str(), 1);
  std::optional<AppContext> context = changed_context();
  app_ = context ? gtk::start_app(std::move(*context), false, gtk::ShellOptions{false})
                 : gtk::start_app(frontend_asset_entries(), false, gtk::ShellOptions{false});
  // start_app starts the page's load; the loop has not run yet, so its end cannot be missed.
  ASSERT_TRUE(load_and_wait(view(), [] {})) << "the page did not load";
}

void ShellTest::TearDown() {
  // Replacing the value releases the running application before the loop below turns.
  app_ = gtk::StartedApp{};
  // Let the web process notice that its view is gone.
  for (int i = 0; i < 20 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace mirovan::testing
