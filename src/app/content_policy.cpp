/*
 * Builds the page's content security policy from the application scheme, adding the DSN's origin
 * to connect-src when the DSN parses.
 */
#include "app/content_policy.hpp"

#include "monitoring/dsn.hpp"

namespace mirovan {

std::string content_security_policy(std::string_view app_scheme, std::string_view error_report_dsn) {
  const std::string own = std::string(app_scheme) + ":";
  std::string connect = own;
  if (const std::optional<Dsn> dsn = parse_dsn(error_report_dsn)) {
    connect += " " + dsn->scheme + "://" + dsn->host;
    if (dsn->port) connect += ":" + std::to_string(*dsn->port);
  }
  // base-uri, form-action and frame-ancestors do not fall back to default-src, so each is closed
  // explicitly.
  return "default-src 'none'; script-src " + own + "; style-src " + own + "; img-src " + own + " data:; font-src " +
         own + "; connect-src " + connect + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace mirovan
