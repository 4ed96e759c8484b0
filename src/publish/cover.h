// The cover and originality steps of the video page: the video's own cover uploaded through the
// cover dialog and its crop confirmed, the first recommended cover when the video has none, and
// the originality declaration with the agreement notice the console shows the first time.
//
// Each step answers an error instead of stopping a publish; the caller logs it and goes on.
// A failed step may leave a dialog open.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "cdp/page.h"
#include "publish/dialogs.h"
#include "publish/waits.h"

namespace lanwo::publish {

// Uploads the image at coverPath as the video's cover.
Status setCover(const Ctx& ctx, cdp::Page& page, const std::string& coverPath, const Snapshot& snap,
                const Logger& log, const FlowWaits& waits = {});
// Picks the first cover the console recommends.
Status selectAutoCover(const Ctx& ctx, cdp::Page& page, const Snapshot& snap, const Logger& log,
                       const FlowWaits& waits = {});
// Switches the originality declaration on.
Status activateOriginal(const Ctx& ctx, cdp::Page& page, const Logger& log, const FlowWaits& waits = {});

}  // namespace lanwo::publish
