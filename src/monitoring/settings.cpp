/*
 * Builds the error-reporting settings from environment variables, with one shared lookup deciding
 * between value, default and none.
 */
#include "monitoring/settings.hpp"

#include <cstdlib>

#include "shared/text.hpp"

namespace mirovan {

const std::string_view DEFAULT_SENTRY_DSN = MIROVAN_DEFAULT_SENTRY_DSN;

std::optional<std::string> env_or_default(std::string_view name, std::optional<std::string_view> default_value) {
  // The copy supplies the terminating null that getenv needs and a string_view may lack.
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw != nullptr && is_valid_utf8(raw)) {
    // Blank never reaches the default: SENTRY_DSN set to spaces leaves the DSN unset even when the
    // build has one.
    if (is_blank(raw)) return std::nullopt;
    return std::string(raw);
  }
  if (default_value && !is_blank(*default_value)) return std::string(*default_value);
  return std::nullopt;
}

ErrorReportingSettings read_error_reporting_settings(std::string_view default_dsn) {
  ErrorReportingSettings settings;
  if (auto text = env_or_default("SENTRY_DSN", default_dsn)) settings.dsn = parse_dsn(*text);
  settings.environment = env_or_default("SENTRY_ENVIRONMENT", "production").value_or("production");
  settings.release =
      env_or_default("SENTRY_RELEASE", "mirovan-app@v" MIROVAN_VERSION).value_or("mirovan-app@" MIROVAN_VERSION);
  return settings;
}

}  // namespace mirovan
