// Entering the console with a live session: the console's home page, its login and relogin
// pages, waiting for a QR scan, and the session token of the page.
//
// Every operation works on whatever the page shows and never closes or restarts its
// browser. Single operations run under the page's own deadlines; the waiting loops
// (EnterBackend, EnsureLoggedIn) also end when the caller's context does.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/needs.h"
#include "cdp/page.h"

namespace lanwo::console {

// A wait as shown to the user: "%d 秒" below one minute, else "%d 分 %d 秒".
std::string waitText(Duration d);

// What the page shows: "home" (the console home page), "login" (the login or relogin page)
// or "" (anything else, or no answer).
std::string pageKind(cdp::Page& page, const Ctx& ctx);

// Brings the page's tab to the front and opens the console root; when the platform sends the
// browser to its login page, waits up to loginWait for the user to scan the QR code (see
// EnsureLoggedIn) and opens the root again. Answers the page's session token (possibly
// empty). log may be null.
Result<std::string> EnterBackend(cdp::Page& page, const Ctx& ctx, Duration loginWait, const Logger& log,
                                 const Asker& asker = {});

// Succeeds at once when the page is logged in; otherwise leaves a relogin page for the QR
// page and waits up to wait (0 or less: 180 s) for a token to appear. log may be null. While
// it waits, asker (when given) holds a "login" need with the picture of the page's QR code,
// taken again at every look and handed on when it changed.
Status EnsureLoggedIn(cdp::Page& page, const Ctx& ctx, Duration wait, const Logger& log, const Asker& asker = {});

// A PNG picture of the QR code the login page shows; empty when the page shows none.
Result<std::string> QRImage(cdp::Page& page, const Ctx& ctx);

// The token the console's page globals hold (wx.cgiData.t, else wx.commonData.data.t); "" when
// none or the page does not answer.
std::string CgiToken(cdp::Page& page, const Ctx& ctx);
// CgiToken, else the digits of the first "token=" parameter of the page address.
std::string currentToken(cdp::Page& page, const Ctx& ctx);

// The page asks for a new login ("请重新登录"); false when the page does not answer.
bool IsReloginPage(cdp::Page& page, const Ctx& ctx);
// Clicks the visible "登录" button of the relogin page.
Status ClickRelogin(cdp::Page& page, const Ctx& ctx);

}  // namespace lanwo::console
