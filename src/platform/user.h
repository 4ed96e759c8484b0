// Who the program runs as. user_<system>.cc implements it.
#pragma once

namespace lanwo::platform {

// The program runs as the system's superuser: root on Linux; never on Windows, where an
// administrator's programs need nothing different.
bool runningAsRoot();

}  // namespace lanwo::platform
