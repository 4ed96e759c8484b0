// The console's dialogs as the publishing flows see them, and the step snapshots they leave
// in a debug folder.
//
// Every dialog function starts from the same finder, the controls table's "dialog": the last
// rendered element of the console's dialog selectors, else (a redesigned page) the layer in
// front by what shows. A script that fails counts as "no dialog".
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

// The dialog's inner text with white-space runs made one space, trimmed; "" when there is no
// dialog, it is empty or the script fails.
std::string visibleDialogText(cdp::Page& page, const Ctx& ctx);
// Script-clicks the first rendered "button,a,span,div" (DIVs with child elements skipped, and
// wrappers around a rendered element reading the same) of the dialog whose trimmed text equals
// text: "ok", "notfound" or "nodialog" ("nodialog" also when the script fails).
std::string clickInDialog(cdp::Page& page, const Ctx& ctx, const std::string& text);
// The same, telling a failed script (the error) from the answers.
Result<std::string> tryClickInDialog(cdp::Page& page, const Ctx& ctx, const std::string& text);
bool dialogHasText(cdp::Page& page, const Ctx& ctx, const std::string& text);
bool dialogClosed(cdp::Page& page, const Ctx& ctx);
// The first rendered page button (positive box) whose trimmed text equals text decides: false
// when it is disabled (its property, aria-disabled, or the console's disabled class on it or
// its wrapper), else true; false when none.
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
// Script statements, for a body that runs with the finder (console::withFinder or
// console::finderScript), binding `ds` to every dialog of the page: those the console's own
// dialog selectors find, else the one in front by what shows; an empty array when there is none.
std::string allDialogsStatements();

// A pause the page needs after an action, cut short once what it waits for shows (or any
// bounded wait for a state of the page): polls the script (every 100 ms) until it answers
// true, for at most the pause. True when it did, false
// when the pause ran out or the script kept failing; an error only when the flow must stop.
Result<bool> settle(const Ctx& ctx, cdp::Page& page, const std::string& script, Duration pause);

// The end of a step: the controls the step's scripts found by the fall-back are logged
// (console::ReportFinds), then, with a folder, dir/<step>.png (screenshot) and
// dir/<step>.html (the page's HTML) are written, creating dir; a failure to write is logged
// and the step goes on.
void snapshotStep(cdp::Page& page, const Ctx& ctx, const std::string& dir, const std::string& step, const Logger& log);
// The snapshot function handed to the steps of a flow: the page and the folder fixed.
using Snapshot = std::function<void(const std::string& step)>;
Snapshot snapshotter(cdp::Page& page, const Ctx& ctx, const std::string& dir, const Logger& log);

}  // namespace lanwo::publish
