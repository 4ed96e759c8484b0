// The single publish, batches and the resend as the application composes them.
#pragma once

#include "app/app.h"
#include "batch/runner.h"
#include "publish/pipeline.h"

namespace lanwo::app {

// publishOne's environment in this App: the login manager's browsers, clientFor, the debug
// folder when -debug is on.
publish::PublishEnv publishEnv(App& app);
// The App's batch seams with every unset member filled with the product's.
batch::Seams batchSeams(App& app);

}  // namespace lanwo::app
