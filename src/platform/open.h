// Opening an address or a folder with the desktop's default handler.
#pragma once

#include <string>

#include "base/error.h"

namespace lanwo::platform {

// Linux: starts "xdg-open ADDRESS" (an address or a folder) and does not wait for it; the
// child is reaped in the background. Fails only when it cannot be started.
// Windows: ShellExecuteW "open", for "http://" and "https://" addresses only: given a path,
// the shell would start the program it names, so anything else is refused.
// (Showing a folder on Windows is the desktop module's own call.)
Status openURL(const std::string& address);

}  // namespace lanwo::platform
