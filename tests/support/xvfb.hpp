// A private X server for programs that open a real window: Xvfb on a free display, one per process.
#pragma once

#include <sys/types.h>

namespace mirovan::testing {

// Starts Xvfb with -displayfd (it picks a free display number and writes it back), points DISPLAY
// at it and sets the environment WebKit needs there; false when no server came up.
bool start_xvfb();

// Ends the server and waits for it; nothing when none runs.
void stop_xvfb();

// Asks the server to end without waiting, for a process on its way out (a fatal error, terminate).
void kill_xvfb();

// The server's process id, or -1 when none runs.
pid_t xvfb_pid();

}  // namespace mirovan::testing
