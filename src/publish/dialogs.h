// The console's dialogs as the publishing flows see them, and the step snapshots they leave
// in a debug folder.
//
// Every dialog function starts from the same finder: for ".weui-desktop-dialog" and then
// ".weui-desktop-dialog__wrp", the last rendered element matching; the first selector that
// yields one wins. A script that fails counts as "no dialog".
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "cdp/page.h"

namespace lanwo::publish {

// The caller stopped or the page went away: a failure that ends a flow instead of counting as
// "no answer" in a poll.
inline bool stopped(const Error& e) { return e.canceled() || e.is<cdp::BrowserClosed>(); }

// The dialog finder as a script expression: a function `__lwDialog()` answering the element or
// null. Other scripts start with it.
extern const char* const kDialogFinder;

// The dialog's inner text with white-space runs made one space, trimmed; "" when there is no
// dialog, it is empty or the script fails.
std::string visibleDialogText(cdp::Page& page, const Ctx& ctx);
// Script-clicks the first rendered "button,a,span,div" (DIVs with child elements skipped) of
// the dialog whose trimmed text equals text: "ok", "notfound" or "nodialog" ("nodialog" also
// when the script fails).
std::string clickInDialog(cdp::Page& page, const Ctx& ctx, const std::string& text);
// The same, telling a failed script (the error) from the answers.
Result<std::string> tryClickInDialog(cdp::Page& page, const Ctx& ctx, const std::string& text);
bool dialogHasText(cdp::Page& page, const Ctx& ctx, const std::string& text);
bool dialogClosed(cdp::Page& page, const Ctx& ctx);
// The first rendered page button (positive box) whose trimmed text equals text decides: false
// when it is disabled or has the console's disabled class, else true; false when none.
bool buttonEnabled(cdp::Page& page, const Ctx& ctx, const std::string& text);

// The same tests as scripts answering a boolean, for waiting on them (cdp::Page::WaitJS).
std::string dialogHasTextScript(const std::string& text);
std::string dialogClosedScript();
std::string buttonEnabledScript(const std::string& text);
// No rendered "button" whose trimmed text equals text is left on the page.
std::string buttonGoneScript(const std::string& text);
// A script whose body runs with `d` bound to the dialog (null when there is none) and whose
// answer is the body's return value.
std::string dialogScript(const std::string& body);

// A pause the page needs after an action, cut short once what it waits for shows (or any
// bounded wait for a state of the page): polls the script (every 100 ms) until it answers
// true, for at most the pause. True when it did, false
// when the pause ran out or the script kept failing; an error only when the flow must stop.
Result<bool> settle(const Ctx& ctx, cdp::Page& page, const std::string& script, Duration pause);

// Writes dir/<step>.png (screenshot) and dir/<step>.html (the page's HTML), creating dir.
// Does nothing when dir is empty; a failure to write is logged and the step goes on.
void snapshotStep(cdp::Page& page, const Ctx& ctx, const std::string& dir, const std::string& step, const Logger& log);
// The snapshot function handed to the steps of a flow: the page and the folder fixed.
using Snapshot = std::function<void(const std::string& step)>;
Snapshot snapshotter(cdp::Page& page, const Ctx& ctx, const std::string& dir, const Logger& log);

}  // namespace lanwo::publish
