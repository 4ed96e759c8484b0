// The account's controlled browser as a protocol client's signer.
#pragma once

#include <memory>

#include "cdp/page.h"
#include "mp/client.h"

namespace lanwo::console {

// The page as a client's SigningBrowser (console session and cookies); null for null.
std::shared_ptr<mp::SigningBrowser> signerFor(std::shared_ptr<cdp::Page> page);

}  // namespace lanwo::console
