// Reports what the console module makes of this process's standard output: prints
// "usable=0|1"; with the argument "ensure", calls ensureConsole first and then writes a line
// to standard output and one to standard error through both the C and the C++ streams.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/console.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "ensure") == 0) {
    lanwo::platform::ensureConsole();
    std::printf("usable=%d\n", lanwo::platform::stdoutUsable() ? 1 : 0);
    std::fprintf(stderr, "to stderr 中文\n");
    std::cout << "C++ stdout 中文" << std::endl;
    std::cerr << "C++ stderr" << std::endl;
    return 0;
  }
  std::printf("usable=%d\n", lanwo::platform::stdoutUsable() ? 1 : 0);
  return 0;
}
