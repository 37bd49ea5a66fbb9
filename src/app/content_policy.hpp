// The content security policy the page is served with: scripts, styles, fonts and images only
// from the application's own scheme (images also as data: URLs, which the style sheet's glyphs
// are), no eval, no inline script, no frames, forms or plugins, and connections only to the
// application itself and to the origin of the page's error-reporting DSN.
#pragma once

#include <string>
#include <string_view>

namespace mirovan {

// `error_report_dsn` empty or not a DSN: no connection beyond the application.
std::string content_security_policy(std::string_view app_scheme, std::string_view error_report_dsn);

}  // namespace mirovan
