// A video published elsewhere (a single publish, another run): its ledger entry alone, as the
// store keeps it, without a count.
#pragma once

#include "mp/store.h"
#include "publish/pipeline.h"
#include "publish/video.h"

namespace lanwo::testing {

inline Status markPublishedElsewhere(mp::Store& store, const mp::Account& acc, const mp::VideoItem& item, Time now) {
  const mp::LedgerEntry e = publish::ledgerEntry(acc, item, now);
  return store.MarkPublished(publish::publishKey(item), e.accountId, e.nickName, e.title, e.materialId, e.at);
}

}  // namespace lanwo::testing
