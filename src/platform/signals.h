// The requests to stop the program, taken synchronously and waited for by one thread, so
// that the program can shut down in order (close its browsers, save its store) instead of
// dying where it stands.
//
// Linux: the signals SIGTERM, SIGINT and SIGHUP, blocked in every thread.
// Windows: the console's control events, through a console control handler: Ctrl+C (SIGINT),
// Ctrl+Break (SIGBREAK), and the console window closed, the user logging off or the system
// shutting down (SIGTERM; the last two reach console programs only). For those three
// Windows ends the process as soon as the handler returns, and at the latest after a few
// seconds: the handler does not return, so the program's own end (its exit) ends it, having
// shut down in order if the time sufficed.
#pragma once

namespace lanwo::platform {

// Linux: blocks the stop signals in the calling thread; threads started afterwards inherit
// the mask (child processes do not: the process module gives them the default mask). Call it
// before any other thread is started. Windows: installs the control handler (and undoes an
// inherited "ignore Ctrl+C"). False when that failed: the requests then keep their default
// action (the program ends where it stands).
[[nodiscard]] bool blockStopSignals();

// Waits until a stop request arrives; answers its signal number (SIGINT, SIGTERM, ... as the
// C runtime defines them). blockStopSignals must have succeeded.
int waitStopSignal();

}  // namespace lanwo::platform
