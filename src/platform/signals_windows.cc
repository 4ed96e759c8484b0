#include "platform/signals.h"

#include <windows.h>

#include <csignal>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace lanwo::platform {

namespace {

std::mutex mu;
std::condition_variable arrived;
int pending = 0;  // the signal number of a request not yet taken by waitStopSignal

// Runs on a thread the system starts for each event.
BOOL WINAPI onControl(DWORD event) {
  int sig;
  switch (event) {
    case CTRL_C_EVENT: sig = SIGINT; break;
    case CTRL_BREAK_EVENT: sig = SIGBREAK; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: sig = SIGTERM; break;
    default: return FALSE;  // not ours: the next handler (or the default action) takes it
  }
  {
    std::lock_guard lk(mu);
    if (pending == 0) pending = sig;
  }
  arrived.notify_all();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;  // handled: the program goes on
  // After the close, log-off and shut-down events the system ends the process as soon as
  // this returns. Not returning leaves the program the time to shut down in order; its exit
  // ends this thread with it (and the system ends the process after its own time limit).
  for (;;) Sleep(INFINITE);
}

}  // namespace

bool blockStopSignals() {
  // A process started with CREATE_NEW_PROCESS_GROUP inherits "ignore Ctrl+C"; this program
  // wants to hear it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  return SetConsoleCtrlHandler(onControl, TRUE) != 0;
}

int waitStopSignal() {
  std::unique_lock lk(mu);
  arrived.wait(lk, [] { return pending != 0; });
  return std::exchange(pending, 0);
}

}  // namespace lanwo::platform
