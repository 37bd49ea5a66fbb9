// Error-report events, in the Sentry event format (a JSON object).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirovan {

using Event = nlohmann::json;

// 32 lower-case hexadecimal digits of a random UUID version 4.
std::string new_event_id();

// A fatal event for a panic: one exception {type, value, the calling thread's stack trace},
// operating-system and device contexts, and the loaded images for symbolication. Nothing about the
// user, the host name, the command line or the environment. `skip_frames` leaves out that many
// frames of the callers (the panic machinery).
Event make_panic_event(std::string_view type, std::string_view message, std::size_t skip_frames);

}  // namespace mirovan
