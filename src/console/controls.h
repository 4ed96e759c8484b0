// Every control of the console's pages the flows use, in one table, and the one way they are
// found: first by the console's own selector; where that finds nothing (the console was
// redesigned: its class names, ids or field names changed), by what a person sees — the
// control's visible text or label, its kind (button, file input, text field, check box, dialog,
// list entry), its place (the dialog in front, the row of a label) — and the page's own words.
//
// Nothing is clicked by guess: a find by what a person sees must be one rendered element (a
// file input may be hidden); two candidates fail the find with both described. A control with a
// text is taken from its selector only when it reads that text (a reordered bar must not make
// the first button another one).
//
// A find that needed the fall-back is said once per step in the task log ("「保存」按钮按文字
// 找到（页面可能改版）") and counted per control for the state view, so that a page change is
// noticed before anything breaks.
//
// In a page: finderScript() defines __lwFind(key[, scope]) → {el, els, how, desc} (els: a
// list's elements; how: "selector", "fallback", "ambiguous", "none"), __lwDialog() (the dialog
// in front, or null), __lwEnabled(el) (a control's state read from the element: its disabled
// property, aria-disabled, and the console's disabled classes on it, its wrapper or the send
// bar), __lwTextOf(el) (its words without white space) and __lwPictures(root). A find by the
// fall-back, or an ambiguous one, is noted in window.__lwUsed until ReportFinds reads it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "cdp/page.h"

namespace lanwo::console {

// What kind of control a person sees.
enum class Role {
  Button,  // a button or link reading one of texts
  File,    // a file input (often hidden behind a styled button), accepting `accept`
  Field,   // a text field or text area whose label, placeholder or row reads one of texts
  Check,   // a check box or switch whose label or row reads one of texts
  Dialog,  // the dialog (or layer) in front of the page
  Tiles,   // the pictures of the row that starts with texts (a list: the flow takes the first)
  Menu,    // the element that shows the logged-in account's name (the page's globals)
  Entries, // the rows of the dialog reading texts, each with a picture and a name (a list)
  Toasts,  // short notices floating over the page (a list)
  Text,    // the innermost element reading one of texts (a tile or link that is no button)
  QR,      // the login code: a picture of at least 60 × 60 that says it is one, else the one
           // square picture of at least 100 × 100
};

struct Control {
  std::string key;                     // the table's key, used by the flows and the page scripts
  std::string name;                    // what the log calls it: "「保存」按钮"
  std::vector<std::string> selectors;  // the console's own selectors, tried in order
  Role role = Role::Button;
  // Button: what it reads (spaces ignored); Field, Check: the words beside it (any of them);
  // Tiles: the words its row starts with; Entries: the words of its dialog.
  std::vector<std::string> texts;
  std::string accept;                  // File: a word of its accept attribute ("video")
  bool inDialog = false;               // looked for inside the dialog in front only
};

// The table.
const std::vector<Control>& controls();
// The control of a key; a key not in the table is a fault of the caller (aborts).
const Control& control(std::string_view key);

// The finder's functions (see above), for a script that defines them before its own body.
const std::string& finderScript();
// "(function(){<finder>" + body + "})()": body runs with the finder defined.
std::string withFinder(const std::string& body);

// The selector that names the control's element now ([data-lw-ctl="key"]), after finding and
// marking it; an element the page's scripts found and marked already (still in the page, and
// shown unless a file input) is taken as it is. Fails with a message naming the control when
// neither way found it, or when the fall-back found more than one candidate (both described;
// nothing is marked). A new find by the fall-back is logged and counted.
Result<std::string> Locate(cdp::Page& page, const Ctx& ctx, std::string_view key, const Logger& log);

// Logs and counts the fall-back and ambiguous finds the page's scripts made since the last call
// (a line per control); nothing when there were none or the page does not answer.
void ReportFinds(cdp::Page& page, const Ctx& ctx, const Logger& log);

// How a control was found by the fall-back: "按文字「保存」", "按旁边的文字「标题」", …
std::string fallbackHow(const Control& c);

// Finds by the fall-back since the program started, per control name; for the state view.
std::map<std::string, int> FallbackCounts();
// The number of all such finds: moves on with every one.
uint64_t FallbackTotal();

}  // namespace lanwo::console
