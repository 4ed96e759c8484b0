// What the system knows of the console's pages, applied to a cdp::Page: the class that marks
// a disabled button, the session held in the page (token, account globals, tickets), the
// console's cookies, and its toasts and notices.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cdp/page.h"
#include "mp/types.h"

namespace lanwo::console {

// The console's disabled-button class.
inline constexpr const char* kDisabledButtonClass = "weui-desktop-btn_disabled";

// Sets up a page that shows the console (the disabled-button class).
void prepare(cdp::Page& page);

// The session read out of the page: the token from the address, the account from the page
// globals, tickets from storage. Only the first usable value of a key counts.
Result<mp::SessionSnapshot> Snapshot(cdp::Page& page, const Ctx& ctx);
// The browser's cookies of the console (its root address over https and http) whose domain
// contains the platform's cookie domain.
Result<std::vector<mp::Cookie>> ConsoleCookies(cdp::Page& page, const Ctx& ctx);
// Puts back the stored console cookies the browser lacks (by name, domain and path); one the
// browser has is left as it is (it may be newer), an expired one is skipped. The number put.
Result<int> RestoreConsoleCookies(cdp::Page& page, const Ctx& ctx, const std::vector<mp::Cookie>& stored);
// The texts of the visible toasts and notices, " | "-joined, at most 200 characters; "" when
// none or the page does not answer.
std::string ToastText(cdp::Page& page, const Ctx& ctx);

}  // namespace lanwo::console
