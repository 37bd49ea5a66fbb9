// The script the shell injects at document start into the main frame: the page bridge
// `window.__MIROVAN_INTERNALS__` (invoke, listen, __emit, isShell) with this launch's invoke key,
// the opener's link-click handling and the dialog replacements of alert and confirm.
#pragma once

#include <string>
#include <string_view>

namespace mirovan::gtk {

inline constexpr const char* kMessageHandlerName = "mirovan";

std::string bridge_script(std::string_view invoke_key);

}  // namespace mirovan::gtk
