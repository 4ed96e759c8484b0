// Sending a material of the library again from its own editor, confirmed by the publish records.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "cdp/browser.h"
#include "mp/types.h"
#include "mp/client.h"
#include "publish/pipeline.h"

namespace lanwo::publish {

// client may be null. No error means the publish was confirmed in the records (by the
// material's listed title, else the title its editor shows); without a client or a title the
// send cannot be confirmed and ends with an error. Every failure after the send click is a
// SentUnconfirmed error (publish/sent.h).
Status SendExistingMaterial(const Ctx& ctx, cdp::Browser* browser, mp::Client* client, const std::string& token,
                            const std::string& materialID, const Logger& log);

// A material id as the console gives it: digits only, at least one. Anything else would change
// the editor's address.
bool isMaterialId(const std::string& id);

// The whole resend of a material of the account's library: the account's browser (from env),
// the console entered (waiting up to three minutes for a login), the page's session taken when
// it is the account's, the send (SendExistingMaterial), then the ledger entry
// "material:<id>" and one more in the account's count. Stops before the send when the page
// shows another account. materialID: digits only (the console's number).
Result<std::string> resendMaterial(const Ctx& ctx, const Logger& log, const mp::Account& acc,
                                   const std::string& materialID, const PublishEnv& env);

// The material's title from the video material list; "" when client is null, the list cannot be
// read or the id is not listed.
std::string materialTitle(const Ctx& ctx, mp::Client* client, const std::string& materialID);

}  // namespace lanwo::publish
