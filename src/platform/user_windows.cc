/*
 * Answers false without asking the system, whatever the account's rights.
 */
#include "platform/user.h"

namespace lanwo::platform {

bool runningAsRoot() { return false; }

}  // namespace lanwo::platform
