// Placeholder bodies of the diagnostic modes until the protocol client exists; this file is
// replaced as a whole by the real modes.
#include "app/diagnostics.h"

#include <cstdio>

namespace lanwo::app {

namespace {
int notBuilt() {
  std::fputs("此功能尚未构建\n", stderr);
  return 1;
}
}  // namespace

int runSelfTest(App&) { return notBuilt(); }
int runRecords(const std::string&) { return notBuilt(); }
int runMaterials(const std::string&) { return notBuilt(); }
int runUploadTest(const std::string&, const std::string&) { return notBuilt(); }

}  // namespace lanwo::app
