// The desktop's own notifications (the bubble in a corner of the screen).
//
// Linux: the freedesktop notification service (org.freedesktop.Notifications) on the session
// bus, through GIO, on a connection of its own for each notification (the bus address is read
// each time). Windows: not offered yet (the page's own notifications stand in).
#pragma once

#include <string>

#include "base/error.h"

namespace lanwo::desktop {

// Whether this system has a notification service the program can use at all.
bool notificationsOffered();

// Shows a notification with this title and body; bounded at 5 s. The error says why not.
Status notify(const std::string& title, const std::string& body);

}  // namespace lanwo::desktop
