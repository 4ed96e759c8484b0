// The single publish, batches and the resend as the application composes them.
#pragma once

#include "app/app.h"
#include "batch/runner.h"
#include "publish/pipeline.h"

namespace lanwo::app {

// publishOne's environment in this App: the login manager's browsers, clientFor, the debug
// folder when -debug is on.
publish::PublishEnv publishEnv(App& app);
// A publish while the mock platform runs (mock mode): a draft with the video's title,
// description and cover made on the mock, then submitted (not for a dry run or a save
// only). No browser opens; nothing leaves the machine.
Status mockPublish(App& app, const Ctx& ctx, const publish::PublishCall& call, const Logger& log,
                   const mp::Account& acc, const mp::VideoItem& item);
// The App's batch seams with every unset member filled with the product's.
batch::Seams batchSeams(App& app);

}  // namespace lanwo::app
