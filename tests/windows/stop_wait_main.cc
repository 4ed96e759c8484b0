// Takes the stop requests (blockStopSignals), prints "ready", waits for one and prints
// "signal N" with its number, then ends with status 0.
#include <cstdio>

#include "platform/signals.h"

int main() {
  if (!lanwo::platform::blockStopSignals()) {
    std::printf("error\n");
    std::fflush(stdout);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int sig = lanwo::platform::waitStopSignal();
  std::printf("signal %d\n", sig);
  std::fflush(stdout);
  return 0;
}
