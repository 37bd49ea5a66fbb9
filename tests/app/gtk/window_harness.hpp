// Harness for tests of the real desktop window.
//
// The program's main (window_main.cpp) starts a private X server (Xvfb on a free display) once
// and initialises GTK on it. `ShellTest` then starts the real shell for each test, exactly as the
// application does (start_app: plugins, context thread, window, setup hook), with the embedded
// front end and a fresh XDG_DATA_HOME, and waits until the page has loaded. Drive the page with
// run_js:
//
//   TEST_F(ShellTest, Example) {
//     EXPECT_EQ(run_js("return await window.__MIROVAN_INTERNALS__.invoke('plugin:app|version')"), "\"2.0.1\"");
//   }
//
// run_js(body) runs `body` as the body of an async function in the page (so it may await and
// must `return`), iterates the GTK main loop until the promise settles and returns the result as
// JSON text ("null" for undefined). A thrown exception fails the test and returns "". Rejections
// can be caught in the body: `try { await invoke(...) } catch (e) { return e }`.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/gtk/app.hpp"
#include "support/temp_dir.hpp"
#include "support/web_view_driver.hpp"

namespace mirovan::testing {

// iterate_until and load_and_wait come from support/web_view_driver.hpp.

// Runs `body` in the web view's main frame (see above).
std::string run_js(WebKitWebView* view, const std::string& body, double limit_seconds = 30);

// Writes what the view shows to a PNG file (for looking at a screen); false when it failed.
bool save_snapshot(WebKitWebView* view, const std::string& png_path, double limit_seconds = 30);

// Resizes the window and iterates until the page has seen the new width and height.
bool resize_window(GtkWindow* window, WebKitWebView* view, int width, int height, double limit_seconds = 30);

// The last visible top-level window of `type`, or null.
GtkWidget* visible_toplevel(GType type);

// Answers the next file chooser: cancels it when `path` is empty, else chooses `path` (a folder
// when `folder`, else a file) once the chooser shows it as its choice, noting the chooser's title.
// Pass it to g_timeout_add with `answer_visible_chooser`.
struct ChooserAnswer {
  explicit ChooserAnswer(std::string path = {}, bool folder = false) : path(std::move(path)), folder(folder) {}
  std::string path;
  bool folder = false;
  std::string title;
  bool set = false;
  bool done = false;
};
gboolean answer_visible_chooser(gpointer data);

// A program run beside the window (found on PATH when not a path), whose standard output the
// test reads line by line. Every wait iterates the main loop, since the window under test lives
// in this process, and is bounded at 30 s.
class Child {
 public:
  explicit Child(std::vector<std::string> args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  // The next whole line; empty when none came or the child ended first.
  std::string next_line();
  // True when the child exited with status 0.
  bool finished();

 private:
  void drain();
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool eof_ = false;
  bool exited_ = false;
  int status_ = 0;
};

// Every navigation (or new window) that the web views are asked to allow, seen before any
// handler decides, while the log exists.
class NavigationLog {
 public:
  NavigationLog();
  ~NavigationLog();
  NavigationLog(const NavigationLog&) = delete;
  NavigationLog& operator=(const NavigationLog&) = delete;
  bool saw(const std::string& url) const;
  const std::vector<std::string>& urls() const { return urls_; }

 private:
  static gboolean record(GSignalInvocationHint*, guint count, const GValue* values, gpointer data);
  std::vector<std::string> urls_;
  guint signal_ = 0;
  gulong hook_ = 0;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A fixture derived from this one may start the application from a context of its own.
  virtual std::optional<AppContext> changed_context() { return std::nullopt; }

  std::string run_js(const std::string& body, double limit_seconds = 30) {
    return testing::run_js(view(), body, limit_seconds);
  }
  gtk::DesktopShell& shell() { return *app_.shell; }
  WebKitWebView* view() { return app_.shell->web_view("main"); }
  GtkWindow* window() { return app_.shell->window("main"); }
  const TempDir& data_home() const { return data_home_; }

 private:
  TempDir data_home_;
  gtk::StartedApp app_;
};

}  // namespace mirovan::testing
