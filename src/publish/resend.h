// Sending a material of the library again from its own editor, confirmed by the publish records.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "cdp/browser.h"
#include "mp/client.h"

namespace lanwo::publish {

// client may be null. No error means the publish was confirmed in the records, or that no title
// was known to confirm it with.
Status SendExistingMaterial(const Ctx& ctx, cdp::Browser* browser, mp::Client* client, const std::string& token,
                            const std::string& materialID, const Logger& log);

}  // namespace lanwo::publish
