// The one way a fatal failure ends the process: reported (scrubbed) when error reporting has a
// DSN, waiting at most 2 seconds for the report, then the message on standard error and abort.
#pragma once

#include <string_view>

namespace mirovan {

[[noreturn]] void fatal(std::string_view message);

}  // namespace mirovan

namespace mirovan {

// Routes uncaught exceptions (std::terminate) through the same path as fatal.
void install_panic_handler();

}  // namespace mirovan
