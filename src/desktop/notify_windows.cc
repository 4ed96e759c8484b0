/*
 * Reports notifications as not offered and answers every request with an error.
 */
#include "desktop/notify.h"

namespace lanwo::desktop {

bool notificationsOffered() { return false; }

Status notify(const std::string&, const std::string&) { return Err("这个系统上还没有桌面通知"); }

}  // namespace lanwo::desktop
