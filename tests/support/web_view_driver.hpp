// Driving a WebKitGTK view from the process that owns it: every wait iterates the GTK main loop,
// bounded by a limit, so the view keeps working while the caller waits.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace mirovan::testing {

// Iterates the default main context until `done` is true or `limit_seconds` pass; true when done.
bool iterate_until(const std::function<bool()>& done, double limit_seconds = 30);

// Calls `start_load` (which starts loading a page in `view`) and iterates until the load finished.
bool load_and_wait(WebKitWebView* view, const std::function<void()>& start_load, double limit_seconds = 30);

// How a page script ended: its result as JSON text ("null" for undefined), or the exception's
// message when it threw; neither when it did not finish within the limit.
struct ScriptOutcome {
  enum class Status { kFinished, kThrew, kTimedOut };
  Status status = Status::kTimedOut;
  std::string text;
};

// Runs `body` as the body of an async function in the view's main frame (so it may await and
// must `return`) and iterates until its promise settles.
ScriptOutcome run_script(WebKitWebView* view, const std::string& body, double limit_seconds = 30);

}  // namespace mirovan::testing
