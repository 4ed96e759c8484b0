// The single publish, batches and the resend as the application composes them.
#pragma once

#include "app/app.h"
#include "batch/plan.h"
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

// A batch start as the page's start button makes it (a run of the one live batch, its queue
// saved): status 200 with the task id and the number of videos; 409 when a batch is live or
// being set up; 400 when the request cannot run (no account, nothing to publish, a wrong
// time), with the message. dayCap: see BatchOpts::DayCap.
struct BatchStart {
  int status = 0;
  std::string taskId;
  size_t count = 0;
  std::string error;
};
BatchStart startBatch(App& app, const batch::BatchRequest& body, int64_t dayCap = 0);

}  // namespace lanwo::app
