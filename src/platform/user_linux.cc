/*
 * Takes root to mean an effective user id of 0.
 */
#include "platform/user.h"

#include <unistd.h>

namespace lanwo::platform {

bool runningAsRoot() { return geteuid() == 0; }

}  // namespace lanwo::platform
