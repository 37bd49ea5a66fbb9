// The script the shell injects at document start into the main frame (bridge_script.js): the
// page bridge `window.__MIROVAN_INTERNALS__` with this launch's invoke key and the page's
// error-reporting DSN, and the dialog replacements of alert and confirm.
#pragma once

#include <string>
#include <string_view>

namespace mirovan::gtk {

inline constexpr const char* kMessageHandlerName = "mirovan";

// `error_report_dsn` is empty when the page sends no reports.
std::string bridge_script(std::string_view invoke_key, std::string_view error_report_dsn);

}  // namespace mirovan::gtk
