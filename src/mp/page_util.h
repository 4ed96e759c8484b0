// Small helpers shared by the page operations and the capture.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lanwo::mp {

// A JavaScript string literal (double-quoted, escaped) holding s.
std::string jsString(std::string_view s);
// Selectors joined with "," into one selector.
std::string joinSelectors(const std::vector<std::string>& selectors);
// Standard base64 (padding optional).
Result<std::string> decodeBase64(std::string_view in);

}  // namespace lanwo::mp
