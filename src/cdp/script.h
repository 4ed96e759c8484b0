// Small helpers for building the scripts a page runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lanwo::cdp {

// A JavaScript string literal (double-quoted, escaped) holding s.
std::string jsString(std::string_view s);
// Selectors joined with "," into one selector.
std::string joinSelectors(const std::vector<std::string>& selectors);
// The test of every finding script that an element `el` is rendered.
inline constexpr const char* kRendered = "(el.offsetWidth || el.offsetHeight || el.getClientRects().length)";

}  // namespace lanwo::cdp
