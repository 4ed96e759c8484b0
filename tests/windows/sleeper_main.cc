// Prints "running" and waits until it is killed: a child process
// that outlives whatever started it.
#include <windows.h>

#include <cstdio>

int main() {
  std::printf("running\n");
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
