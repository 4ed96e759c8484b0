// Opening an address or a folder with the desktop's default handler.
#pragma once

#include <string>

#include "base/error.h"

namespace lanwo::platform {

// Starts "xdg-open ADDRESS" and does not wait for it; the child is reaped in the background.
// Fails only when it cannot be started.
Status openURL(const std::string& address);

}  // namespace lanwo::platform
