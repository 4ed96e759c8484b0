/*
 * Asks fstat what descriptor 1 refers to and tests the mode bits, without writing anything.
 */
#include "platform/console.h"

#include <sys/stat.h>
#include <unistd.h>

namespace lanwo::platform {

bool stdoutUsable() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

void ensureConsole() {}

}  // namespace lanwo::platform
