// Scrubbing of outgoing error reports: secrets, DSNs and drive-letter paths are masked in free
// texts; user, request and extra data never leave the process.
#pragma once

#include <string>
#include <string_view>

#include "monitoring/event.hpp"

namespace mirovan {

// Masks NAME=value assignments of secret-like names, https URLs with user information and
// drive-letter paths, in that order. Returns the input unchanged when nothing matches.
std::string redact_text(std::string_view text);

// The before-send hook: masks the message and every exception value, removes user and request,
// empties extra and tags the event platform "native". Never drops an event.
Event redact_event(Event event);

}  // namespace mirovan
