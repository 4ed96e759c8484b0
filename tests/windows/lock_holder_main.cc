// Takes the folder lock of the folder it is given and prints "held" (or "busy", or "error
// ..."), then keeps it until it is killed.
#include <windows.h>

#include <cstdio>

#include "platform/folder_lock.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto lock = lanwo::platform::FolderLock::acquire(argv[1]);
  if (!lock) {
    std::printf("%s %s\n", lock.error().is<lanwo::platform::FolderInUse>() ? "busy" : "error",
                lock.error().message().c_str());
    std::fflush(stdout);
    return 3;
  }
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
