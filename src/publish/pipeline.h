// The single publish pipeline: one video to one account from start to end (browser, console
// entry, identity check, session refresh, the video page flow), and the bookkeeping after a
// successful publish (published count, full-quota notice, automatic switch, ledger entry).
//
// Thread-safety: the functions keep no state; the store locks itself. No lock keeps two
// publishes apart: a publish expects to be the only flow driving its account's browser.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/timeutil.h"
#include "cdp/browser.h"
#include "mp/client.h"
#include "mp/store.h"
#include "mp/types.h"
#include "mp/video.h"
#include "publish/waits.h"

namespace lanwo::publish {

// What publishOne needs from the application around it.
struct PublishEnv {
  mp::Store* store = nullptr;
  // The account's controlled browser, started on its profile when needed.
  std::function<Result<std::shared_ptr<cdp::Browser>>(const Ctx&, const mp::Account&)> browserFor;
  // A protocol client for the account with the effective settings (its signer may be unset).
  std::function<mp::Client(const mp::Account&)> clientFor;
  // Folder for step snapshots ("<data>/debug"); empty: none.
  std::string debugRoot;
  // The bounded waits of the page flow: the product's unless a caller hands in shorter ones.
  FlowWaits waits;
  // Told when the person at the machine is needed (a QR login or verification, a missing
  // avatar); may be empty.
  Asker ask;
};

// One publish's choices.
struct PublishCall {
  bool publish = true;   // publish after the upload; false: only save into the material library
  bool original = true;  // the originality declaration (a sidecar that sets it wins)
  bool dryRun = false;   // fill every page, click no save or publish button
  // The context the publish goes on with once its send button was clicked (EditorInputs::
  // AfterSend); none: the publish's own.
  Ctx afterSend;
  // The folder of this publish's step snapshots (a flow check's); empty: the environment's
  // debug folder, when it has one.
  std::string debugDir;
};

// Publishes one video with the account. Fails with "打开浏览器失败: …", "进入公众号后台失败: …",
// "切换到「…」失败: …" or the page flow's own texts; after the send click, with a
// SentUnconfirmed error (publish/sent.h).
Status publishOne(const Ctx& ctx, const PublishCall& call, const Logger& log, const mp::Account& acc,
                  const mp::VideoItem& item, const PublishEnv& env);

// Once the publish is counted (counted: the account as saved with the count): notes a full
// account and, with autoSwitch, makes the next account with quota the active one. Store
// failures are ignored.
void afterCounted(mp::Store& store, const mp::Account& counted, bool autoSwitch, const Logger& log);

// The ledger entry of a published video: the account's id and display name, the title, no
// material id, the local minute of now.
mp::LedgerEntry ledgerEntry(const mp::Account& acc, const mp::VideoItem& item, Time now);

// The whole bookkeeping of a publish: the entry under key in the ledger and one more in the
// published count of the entry's account, in one save; then the notices of afterCounted, by
// the account as saved, or as the store still holds it when the save failed. A failed save
// is logged; the publish itself stands.
void recordAndCount(mp::Store& store, const std::string& key, const mp::LedgerEntry& entry, bool autoSwitch,
                    const Logger& log);

}  // namespace lanwo::publish
