// The send step in the console's message editor tab that "保存并发表" opens: guide tips, the
// title, the description, the send button, the confirmation layers (a QR verification, an avatar
// requirement), and the decision whether the video really went out.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "cdp/page.h"

namespace lanwo::publish {

struct EditorInputs {
  std::string DebugDir;
  std::string Desc;
  std::string Title;  // the video's title, uncut
  std::function<Result<bool>(const Ctx&, const std::string& title)> CheckPublished;  // may be empty
};

// No error means the video was published.
Status PublishMaterialEditor(const Ctx& ctx, cdp::Page& tab, const Logger& log, const EditorInputs& in);

// A JavaScript string literal of s.
std::string jsStr(const std::string& s);

}  // namespace lanwo::publish
