#include "publish/resend.h"

namespace lanwo::publish {

// Placeholder until the resend flow lands.
Status SendExistingMaterial(const Ctx&, cdp::Browser*, mp::Client*, const std::string&, const std::string&,
                            const Logger&) {
  return Err("重新群发尚未实现");
}

}  // namespace lanwo::publish
