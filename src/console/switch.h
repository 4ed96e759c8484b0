// Switching between the official accounts one platform login manages, inside the console
// page: the account menu, the switch dialog and its entries.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "cdp/page.h"
#include "mp/client.h"
#include "mp/store.h"
#include "mp/types.h"

namespace lanwo::console {

// One entry of the switch dialog.
struct SwitchOption {
  std::string nickName;
  std::string userName;  // the dialog does not show it: always empty
  std::string headImg;   // from the entry avatar's inline background image, or empty
  bool current = false;  // the account the page is logged in as
};
// {"nickName", "userName", "headImg", "current"} in this order.
Json switchOptionJSON(const SwitchOption& o);

// Opens the switch dialog through the account menu (its tab brought to the front first),
// unless it is open already. The menu and the entries are found through the controls table
// (console/controls.h); log is told of the controls found by the fall-back.
Status openSwitchDialog(cdp::Page& page, const Ctx& ctx, const Logger& log = nullptr);
// The entries of the switch dialog in the page's order.
Result<std::vector<SwitchOption>> SwitchableAccounts(cdp::Page& page, const Ctx& ctx, const Logger& log = nullptr);
// Clicks the dialog entry of the nick name and waits (up to 60 s) for the page's token to
// change.
Status SwitchToAccount(cdp::Page& page, const Ctx& ctx, const std::string& nickName, const Logger& log = nullptr);

// The page on the console's home, ready for the account menu: the console entered (waiting up
// to two minutes for a login), a guide tip closed when one shows, and a moment for the page's
// scripts to wire the menu.
Status enterHome(cdp::Page& page, const Ctx& ctx, const Logger& log);

// The whole switch of a page to the login's account nickName (enterHome first): the page's new
// session is read and stored as an account of the same browser profile as from (source
// "同登录态切换", an existing record of that account updated), and made the active account.
// Answers its id.
Result<std::string> switchAndStore(cdp::Page& page, const Ctx& ctx, mp::Store& store, const mp::Account& from,
                                   const std::string& nickName, const Logger& log);

// Whose session a page or an answer of the console holds, against a stored account: decided
// by the user names when both are known, else by the nick names (each trimmed) when both are
// known; unknown otherwise.
enum class Identity { same, other, unknown };
Identity IdentityOf(const std::string& userName, const std::string& nickName, const mp::Account& account);
inline Identity IdentityOf(const mp::SessionSnapshot& snap, const mp::Account& account) {
  return IdentityOf(snap.UserName, snap.NickName, account);
}

// Takes the session values of the client's signing browser (RefreshFromBrowser) when the
// browser's page is logged in as the account, or cannot tell whom it holds. A browser shared
// by the accounts of one login may show another of them: its session is left alone, with a
// log line, and the client keeps the session it had.
enum class Refresh {
  taken,         // the client holds the browser's values
  notTaken,      // no browser, or its session could not be read: the client is unchanged
  otherAccount,  // the page is another account's: the client is unchanged
};
Refresh refreshAsAccount(mp::Client& c, const Ctx& ctx, const mp::Account& acc, const Logger& log);

}  // namespace lanwo::console
