// The send step in the console's message editor tab that "保存并发表" opens: guide tips, the
// title, the description, the send button, the confirmation layers (a QR verification, an avatar
// requirement), and the decision whether the video really went out.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/needs.h"
#include "cdp/page.h"

namespace lanwo::publish {

// The waits of the send step; the defaults are the product's. Only tests hand in others.
struct EditorWaits {
  Duration shell = std::chrono::seconds(90);          // the editor shell to appear
  Duration tips = std::chrono::seconds(120);          // guide tips, until a title field exists
  Duration sendReady = std::chrono::seconds(60);      // the send button to become ready
  Duration confirmPass = std::chrono::seconds(12);    // one confirmation pass to show a dialog
  Duration verify = std::chrono::minutes(10);         // the QR verification
  Duration verifyNote = std::chrono::seconds(30);     // "仍在等待扫码验证…" at least this often
  Duration result = std::chrono::seconds(120);        // the page to show the outcome
  Duration records = std::chrono::seconds(60);        // the publish records to list a draft-looking send
};

struct EditorInputs {
  std::string DebugDir;
  std::string Desc;
  std::string Title;  // the video's title, uncut
  std::function<Result<bool>(const Ctx&, const std::string& title)> CheckPublished;  // may be empty
  // The context the step goes on with once the send button was clicked; none: the step's own.
  // A stop that must not cut a sent video short (the first stop of a batch) ends the step's
  // context before the click and leaves this one running after it.
  Ctx AfterSend;
  EditorWaits Waits;
  // Told when the person at the machine is needed: a "verify" need with the picture of the
  // verification's QR code while its wait lasts, an "avatar" need when the console refuses the
  // send for a missing avatar. May be empty.
  Asker Ask;
};


// No error means the video was published. From the send click on, every failure but the
// console's refusal for a missing avatar is a SentUnconfirmed error (publish/sent.h), given
// only after the publish records were asked for the title (up to in.Waits.records) unless the
// step was stopped.
Status PublishMaterialEditor(const Ctx& ctx, cdp::Page& tab, const Logger& log, const EditorInputs& in);

// Clicks with the real mouse the first rendered "button" or "a" reading text (white space
// removed) inside a rendered dialog, up to three times while it stays. True when it clicked.
Result<bool> clickInVisibleDialogReal(const Ctx& ctx, cdp::Page& page, const std::string& text);

// A JavaScript string literal of s.
std::string jsStr(const std::string& s);

// The editor's send button (the controls table's "send") shows and is enabled: its disabled
// property, aria-disabled, and the console's disabled class on it or its wrapper.
std::string sendReadyScript();
// The editor's title: a rendered title field's value, else the displayed title, else any title
// field's value; "".
std::string editorTitleScript();

}  // namespace lanwo::publish
