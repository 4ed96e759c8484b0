// Sending a material of the library again from its own editor, confirmed by the publish records.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "cdp/browser.h"
#include "mp/client.h"

namespace lanwo::publish {

// client may be null. No error means the publish was confirmed in the records (by the
// material's listed title, else the title its editor shows); without a client or a title the
// send cannot be confirmed and ends with an error. Every failure after the send click is a
// SentUnconfirmed error (publish/sent.h).
Status SendExistingMaterial(const Ctx& ctx, cdp::Browser* browser, mp::Client* client, const std::string& token,
                            const std::string& materialID, const Logger& log);

// The material's title from the video material list; "" when client is null, the list cannot be
// read or the id is not listed.
std::string materialTitle(const Ctx& ctx, mp::Client* client, const std::string& materialID);

}  // namespace lanwo::publish
