// Error-reporting settings, read once at start-up from SENTRY_DSN, SENTRY_ENVIRONMENT and
// SENTRY_RELEASE.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "monitoring/dsn.hpp"

namespace mirovan {

// Built in at build time; empty unless the build configures one, so a plain build reports nowhere.
extern const std::string_view DEFAULT_SENTRY_DSN;

// Set, UTF-8 and not blank: the value untrimmed. Set and blank: none. Unset or not UTF-8: the
// default when it is not blank, else none.
std::optional<std::string> env_or_default(std::string_view name, std::optional<std::string_view> default_value);

struct ErrorReportingSettings {
  std::optional<Dsn> dsn;  // none: reporting disabled
  std::string environment;
  std::string release;
};

ErrorReportingSettings read_error_reporting_settings(std::string_view default_dsn = DEFAULT_SENTRY_DSN);

}  // namespace mirovan
