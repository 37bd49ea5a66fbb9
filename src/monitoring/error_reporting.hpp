// Start-up entry of error reporting: the first thing every executable does.
#pragma once

#include "monitoring/client.hpp"

namespace mirovan {

// Reads SENTRY_DSN, SENTRY_ENVIRONMENT and SENTRY_RELEASE, makes the process's client with
// `redact_event` as its before-send hook and `post` as its way out, and routes uncaught
// exceptions through the panic path. Keep the guard for the life of the process.
[[nodiscard]] ErrorReportingGuard init_error_reporting(HttpPost post);

}  // namespace mirovan
