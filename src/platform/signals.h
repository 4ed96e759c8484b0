// The signals that ask the program to stop (SIGTERM, SIGINT, SIGHUP), taken synchronously:
// blocked in every thread and waited for by one, so that the program can shut down in order
// (close its browsers, save its store) instead of dying where it stands.
#pragma once

namespace lanwo::platform {

// Blocks the stop signals in the calling thread; threads started afterwards inherit the
// mask (child processes do not: the process module gives them the default mask). Call it
// before any other thread is started. False when the mask could not be changed: the signals
// then keep their default action (the program ends where it stands).
[[nodiscard]] bool blockStopSignals();

// Waits until a stop signal arrives; answers its number. The signals must be blocked.
int waitStopSignal();

}  // namespace lanwo::platform
