// Publishing one local video to one official account by operating the console's video page in
// the account's browser: upload, title, cover, originality, agreement, then save into the
// material library (proven by the material list) or save and publish through the editor tab.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/needs.h"
#include "base/timeutil.h"
#include "cdp/browser.h"
#include "mp/client.h"
#include "mp/video.h"
#include "publish/dialogs.h"
#include "publish/waits.h"

namespace lanwo::publish {

struct PublishOptions {
  bool DryRun = false;         // fill in everything, click no save or publish button
  bool Original = false;       // declare originality (the sidecar's value already applied)
  Duration UploadTimeout{};    // upload and "保存并发表" wait; 0 or less: 20 minutes
  std::string DebugDir;        // step snapshots; empty: none
  bool DirectPublish = false;  // save and publish through the editor tab
  std::string Desc;            // description for the editor tab
  // Whether a title is among the latest publish records.
  std::function<Result<bool>(const Ctx&, const std::string& title)> CheckPublished;
  // The current video materials, id to title; required for saving without publishing.
  std::function<Result<std::map<std::string, std::string>>(const Ctx&)> ListMaterials;
  // The context the send step goes on with after its click (EditorInputs::AfterSend).
  Ctx AfterSend;
  // The flow's bounded waits; the defaults are the product's, only tests hand in others.
  FlowWaits Waits;
  // Told when the person at the machine is needed (a QR login or verification, a missing
  // avatar); may be empty.
  Asker Ask;
};

// Runs the whole flow, in the browser's first tab brought to the front. Success means: the dry
// run finished, or the video was saved and found in the material list, or the editor tab's
// send was confirmed. The editor tab that "保存并发表" opens is closed when the flow ends,
// however it ends.
Status PublishVideo(const Ctx& ctx, cdp::Browser* browser, const std::string& token, const Logger& log,
                    const mp::VideoItem& item, const PublishOptions& opts);

// Clicks "保存" until the material list shows a new material with the typed title; answers its
// id. Answers "提交视频" confirmations on the way (at most four per save).
Result<std::string> saveWithVerify(const Ctx& ctx, cdp::Browser& browser, const Logger& log, const Snapshot& snap,
                                   const PublishOptions& opts, const std::string& typedTitle);


// The upload percentage a page text shows ("已上传：37%", "已上传: 37 %"): the first match,
// or -1 when the text shows none.
int uploadPercent(const std::string& pageText);

// The publish-records proof of a send: true when one of the first three record titles equals
// the title, both trimmed.
bool latestRecordsHold(const std::vector<std::string>& records, const std::string& title);
// CheckPublished over a console client: its publish records read once, then latestRecordsHold;
// a query error is passed back.
Result<bool> checkPublishedWith(const Ctx& ctx, const mp::Client& client, const std::string& title);
// ListMaterials over a console client: material id to title (a later duplicate id wins).
Result<std::map<std::string, std::string>> listMaterialsWith(const Ctx& ctx, const mp::Client& client);

}  // namespace lanwo::publish
