/*
 * Connects the core to its surroundings: error reports go out through the HTTP client, and the
 * setup hook receives the registry and the front door's callbacks. The headless start follows the
 * same setup path with an empty FrontDoor.
 */
#include "app/composition.hpp"

#include "app/setup.hpp"
#include "monitoring/error_reporting.hpp"
#include "monitoring/panic.hpp"
#include "platform/http_client.hpp"

namespace mirovan {

HttpPost report_http_post() {
  return [](const std::string& url, const std::string& body, const std::vector<std::string>& headers,
            const std::atomic<bool>& cancel) -> Status {
    HttpRequestOptions options;
    options.allow_plain_http = true;   // a DSN may name a plain-HTTP host
    options.follow_redirects = false;  // a redirected report is not sent again elsewhere
    options.headers = headers;
    // Points at the caller's flag, which must stay alive until the post returns.
    options.cancel = &cancel;
    MV_TRY(http_post(url, body, options));  // the answer's body is not needed
    return {};
  };
}

ErrorReportingGuard start_error_reporting() { return init_error_reporting(report_http_post()); }

void set_up_core(AppCore& core, const FrontDoor& door) {
  // The registry is held through a unique_ptr, so this pointer stays valid when the AppCore itself
  // is moved.
  ShellServices services{core.registry.get(), door.analytics, door.set_main_window_icon, door.show_start_failure};
  if (Status setup = app_setup(services, door.analytics_enabled); !setup.ok()) {
    fatal("Failed to setup app: error encountered during setup hook: " + app_error_to_string(setup.error()));
  }
}

AppCore start_headless_core(std::shared_ptr<EventSink> events) {
  AppCore core;
  core.app = AppHandle{std::move(events)};
  set_up_core(core, FrontDoor{});
  return core;
}

}  // namespace mirovan
