// The bounded waits of the video page flow and its cover and originality steps. The defaults
// are the product's; only tests and demonstrations hand in shorter ones, to reach a time-out
// without sitting through it. The fixed pauses between steps are not among them.
#pragma once

#include <chrono>

#include "base/context.h"
#include "publish/editor.h"

namespace lanwo::publish {

struct FlowWaits {
  // Video page.
  Duration uploadControl = std::chrono::seconds(40);  // the upload control appears
  Duration saveEnabled = std::chrono::seconds(30);    // "保存" becomes clickable
  Duration savePerAttempt = std::chrono::seconds(15); // checking after each save click
  Duration newTab = std::chrono::seconds(90);         // the editor tab opens
  Duration editorAddress = std::chrono::seconds(90);  // the editor tab reaches its address
  // Cover dialog.
  Duration coverDialog = std::chrono::seconds(15);
  Duration coverNext = std::chrono::seconds(60);
  Duration coverClose = std::chrono::seconds(20);
  Duration autoCoverClose = std::chrono::seconds(10);
  // Originality notice.
  Duration originalDialog = std::chrono::seconds(10);
  Duration originalClose = std::chrono::seconds(10);
  // The send step in the editor tab that "保存并发表" opens.
  EditorWaits editor;
};

}  // namespace lanwo::publish
