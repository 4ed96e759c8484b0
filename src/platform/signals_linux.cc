/*
 * Keeps the stop signals pending by blocking them, then collects them one at a time with sigwait.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

namespace lanwo::platform {

namespace {

// Shared by both functions, so the signals blocked are exactly those waited for.
sigset_t stopSet() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGHUP);
  return s;
}

}  // namespace

bool blockStopSignals() {
  sigset_t s = stopSet();
  return pthread_sigmask(SIG_BLOCK, &s, nullptr) == 0;
}

int waitStopSignal() {
  sigset_t s = stopSet();
  for (;;) {
    int sig = 0;
    int rc = sigwait(&s, &sig);
    if (rc == 0) return sig;
    // Returning ends the loop, which would otherwise spin on a lasting error.
    if (rc != EINTR) return SIGTERM;  // cannot wait: treated as asked to stop
  }
}

}  // namespace lanwo::platform
