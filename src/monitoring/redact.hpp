// Scrubbing of outgoing error reports: secrets, DSNs and drive-letter paths are masked in free
// texts; user, request and extra data never leave the process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "monitoring/event.hpp"

namespace mirovan {

// Masks NAME=value assignments of secret-like names, URLs with user information (any scheme),
// then drive-letter paths, file URLs and home folders (the common forms and the running user's
// own, from $HOME and the account database, read at the first call). Returns the input unchanged
// when nothing matches.
std::string redact_text(std::string_view text);

// The same with `homes` (absolute folders) in place of the running user's home folders.
std::string redact_text_with_homes(std::string_view text, const std::vector<std::string>& homes);

// The before-send hook: masks the message and every exception value, removes user and request,
// empties extra and tags the event platform "native". Never drops an event.
Event redact_event(Event event);

}  // namespace mirovan
