// HTML character references.
#pragma once

#include <string>
#include <string_view>

namespace lanwo {

// Resolves character references the way a browser does in page text: named references
// (the whole HTML table, including the legacy names accepted without ";"), decimal "&#38;"
// and hexadecimal "&#x26;" ones. Code points a browser would not produce (0, surrogates,
// beyond U+10FFFF) become U+FFFD; 0x80-0x9F map through windows-1252 as browsers do.
// Anything that is not a reference stays as it is.
std::string unescapeHTML(std::string_view s);

// Text made safe inside HTML text and quoted attribute values: < > & " ' become "&lt;",
// "&gt;", "&amp;", "&#34;" and "&#39;".
std::string escapeHTML(std::string_view s);

}  // namespace lanwo
