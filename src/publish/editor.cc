#include "publish/editor.h"

#include "cdp/script.h"

namespace lanwo::publish {

std::string jsStr(const std::string& s) { return cdp::jsString(s); }

// Placeholder until the editor step lands.
Status PublishMaterialEditor(const Ctx&, cdp::Page&, const Logger&, const EditorInputs&) {
  return Err("发表编辑页流程尚未实现");
}

}  // namespace lanwo::publish
