#include "monitoring/error_reporting.hpp"

#include "monitoring/redact.hpp"
#include "monitoring/settings.hpp"

namespace mirovan {

ErrorReportingGuard init_error_reporting(HttpPost post) {
  ErrorReportingSettings settings = read_error_reporting_settings();
  ClientOptions options;
  options.dsn = std::move(settings.dsn);
  options.release = std::move(settings.release);
  options.environment = std::move(settings.environment);
  options.before_send = [](Event event) -> std::optional<Event> { return redact_event(std::move(event)); };
  options.post = std::move(post);
  // The scrubber reads the user's home folder (an account database lookup) now rather than
  // inside a panic.
  if (options.dsn) (void)redact_text("");
  return install_client(std::move(options));
}

}  // namespace mirovan
