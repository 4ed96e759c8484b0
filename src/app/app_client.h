// Platform clients for stored accounts, as the application hands them out.
#pragma once

#include "base/log.h"
#include "mp/client.h"
#include "mp/types.h"

namespace lanwo::app {

class App;

// A client for the account with the effective settings (a running mock server included); its
// log lines go unchanged into the application log. When the account has a running controlled
// browser, that browser signs for the client.
mp::Client clientFor(App& app, const mp::Account& acc);
// As clientFor, but each client log line goes to the task log first, then to the application
// log.
mp::Client clientForTask(App& app, Logger taskLog, const mp::Account& acc);

// Verify for the account: the nick name the console home page shows. A home page of another
// account fails: the session is not the account's. Whose page it is goes by the user name
// when the page and the account both have one (a nick name changed on the platform is still
// the same account), else by the nick name.
Result<std::string> verifyAsAccount(const mp::Client& c, const Ctx& ctx, const mp::Account& acc);

// verifyAsAccount, with its outcome stored: a valid session's token, cookies and page values,
// or the account marked invalid. A failed save is logged (the check's answer stands).
Result<std::string> verifyAndStore(App& app, const mp::Client& c, const Ctx& ctx, const mp::Account& acc,
                                   const Logger& log);

}  // namespace lanwo::app
