#pragma once

// The hang-up signal (SIGHUP: the terminal the program was started from has closed, or
// its session ended), taken as a request to end, as SDL takes SIGINT and SIGTERM.

namespace mv::platform {

// Catches SIGHUP from now on, unless the program was started with it ignored (nohup):
// then it stays ignored.
void catch_hang_up();

// Whether a caught SIGHUP came since the last call.
bool take_hang_up();

}  // namespace mv::platform
