// Saves the two texts of save_texts.h in turn at the path it is given, forever, printing
// "saved N" after each save. A test kills it at some point and reads what is left.
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "windows/save_texts.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string texts[] = {lanwo::testing::saveLoopText(0), lanwo::testing::saveLoopText(1)};
  for (long n = 0;; ++n) {
    auto s = lanwo::platform::saveFile(argv[1], texts[n % 2], lanwo::platform::FileMode::OwnerOnly);
    if (!s) {
      std::printf("error %s\n", s.error().message().c_str());
      std::fflush(stdout);
      return 1;
    }
    std::printf("saved %ld\n", n);
    std::fflush(stdout);
  }
}
