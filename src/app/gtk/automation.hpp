// The automation entry: `mirovan --automation` lets a WebDriver server (WebKitWebDriver) drive
// the real window. Only builds configured with MIROVAN_TEST_HOOKS carry it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/gtk/shell.hpp"

namespace mirovan::gtk {

// The shell options this process's arguments ask for. "--automation" in a build without the test
// hooks ends the process with a message and exit code 2, before any window exists.
ShellOptions shell_options_from_arguments(const std::vector<std::string>& args);

// Allows automation on `context` and answers every automation session with the main web view.
// `main_view` is asked when a session wants its browsing context.
void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> main_view);

}  // namespace mirovan::gtk
