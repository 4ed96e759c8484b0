// HTML character references (base/html): any text resolves without faults; the result is
// valid UTF-8 when the input is; text without "&" is returned as it is; resolving never makes
// the text longer than the input's bytes allow (the longest expansion of a reference is
// bounded by its own length plus a few bytes).
#include "base/html.h"
#include "base/text.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lanwo;
  std::string_view in = fuzz::asText(data, size);
  std::string out = unescapeHTML(in);
  if (isValidUTF8(in)) FUZZ_CHECK(isValidUTF8(out));
  if (in.find('&') == std::string_view::npos) FUZZ_CHECK(out == in);
  // "&nGt;" (5 bytes) gives "≫⃒" (6 bytes): the largest growth per byte of any reference.
  FUZZ_CHECK(out.size() <= in.size() * 2);
  return 0;
}
