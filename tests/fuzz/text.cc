// Text, URL, Range and date helpers (base/text, base/timeutil, http/message,
// http/fileserve). The first byte picks the group; the rest is the input.
#include <algorithm>
#include <limits>
#include <string>

#include "base/text.h"
#include "base/timeutil.h"
#include "check.h"
#include "http/fileserve.h"
#include "http/message.h"

namespace {

using namespace lanwo;
using lanwo::fuzz::pieces;

void textHelpers(std::string_view s, uint8_t n) {
  std::string v = validUTF8(s);
  FUZZ_CHECK(isValidUTF8(v));
  // Holds in both directions: valid text comes back unchanged, and text with bad bytes must come
  // back different.
  FUZZ_CHECK(isValidUTF8(s) == (v == s));
  FUZZ_CHECK(charCount(v) == charCount(s));
  std::string cut = cutText(s, n);
  // The result may be one character longer than n, so n = 0 still allows one character.
  FUZZ_CHECK(charCount(cut) <= static_cast<size_t>(n) + 1);
  if (charCount(s) <= n) FUZZ_CHECK(cut == s);
  if (isValidUTF8(s)) FUZZ_CHECK(isValidUTF8(cut));
  std::string q = quote(s);
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  FUZZ_CHECK(isValidUTF8(q));
  FUZZ_CHECK(q.find('\n') == std::string::npos);
  std::string t = trimSpace(s);
  FUZZ_CHECK(t.size() <= s.size());
  FUZZ_CHECK(trimSpace(t) == t);
  std::string low = toLowerASCII(s);
  FUZZ_CHECK(low.size() == s.size() && equalFoldASCII(low, s));
  // Decoding every rune and encoding it again gives the valid form.
  std::string again;
  // The header has no step because each rune moves i by its own length. The check on len
  // guarantees progress and keeps i from passing the end.
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t r = decodeRune(s, i, len);
    FUZZ_CHECK(len >= 1 && i + len <= s.size());
    appendRune(again, r);
    i += len;
  }
  FUZZ_CHECK(again == v);
  auto ps = pieces(s, 3);
  if (ps.size() == 3 && !ps[1].empty()) {
    auto parts = split(ps[0], ps[1]);
    // Empty pieces have to survive the split: "a,,b" cut at "," must give three pieces, or the
    // join would return "a,b".
    FUZZ_CHECK(join(parts, ps[1]) == ps[0]);
    std::string r = replaceAll(std::string(ps[0]), ps[1], ps[2]);
    if (ps[2] == ps[1]) FUZZ_CHECK(r == ps[0]);
  }
}

void urlHelpers(std::string_view s) {
  std::string out;
  FUZZ_CHECK(http::unescape(http::queryEscape(s), out, true) && out == s);
  // A path keeps "+" as it is, so it is decoded with the plus rule off; with it on, "a+b" would
  // come back as "a b".
  FUZZ_CHECK(http::unescape(http::pathEscape(s), out, false) && out == s);
  // The raw input may hold broken escapes, so either result is accepted here.
  http::unescape(s, out, true);
  bool ok = true;
  auto pairs = http::parseQuery(s, &ok);
  // What was read writes out as a form that reads back as the same pairs, sorted by key.
  std::string form = http::encodeForm(pairs);
  bool ok2 = false;
  auto back = http::parseQuery(form, &ok2);
  FUZZ_CHECK(ok2);
  // The sort must be stable: a key given twice, as in a=2&a=1, keeps its values in the order they
  // were read.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  FUZZ_CHECK(back == pairs);
  http::contentTypeFor(s);
  http::Headers h;
  h.add(std::string(s), "1");
  FUZZ_CHECK(h.has(s) && h.has(toLowerASCII(s)) && h.get(s) == "1");
}

void rangeHeader(std::string_view s, uint64_t size) {
  http::ByteRange br;
  switch (http::parseRange(s, size, br)) {
    case http::RangeResult::One:
      FUZZ_CHECK(br.length >= 1);
      FUZZ_CHECK(br.start < size);
      // Subtracting cannot wrap, since start < size was checked just before, while start + length
      // could overflow for sizes near the top of the range.
      FUZZ_CHECK(br.length <= size - br.start);
      break;
    case http::RangeResult::None:
    case http::RangeResult::Unsatisfiable:
      break;
  }
}

void dates(std::string_view s) {
  int64_t t = http::parseHTTPDate(s);
  if (t >= 0) FUZZ_CHECK(http::parseHTTPDate(http::httpDate(t)) == t);
  if (auto tm = Time::parseRFC3339(s)) {
    std::string text = tm->rfc3339();
    auto back = Time::parseRFC3339(text);
    // The offset is compared by itself, so the check does not depend on whether == looks at it.
    FUZZ_CHECK(back && *back == *tm && back->offset() == tm->offset());
    FUZZ_CHECK(back->rfc3339() == text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes are taken before the text: the group, and a parameter that serves as the cut length
  // or picks the size for a range.
  if (size < 2) return 0;
  std::string_view s = lanwo::fuzz::asText(data + 2, size - 2);
  switch (data[0] % 4) {
    case 0:
      textHelpers(s, data[1]);
      break;
    case 1:
      urlHelpers(s);
      break;
    case 2: {
      // Sizes near the edges matter most: 0, small, and near the top of the range.
      static const uint64_t kSizes[] = {0, 1, 2, 10, 100, 1u << 20, std::numeric_limits<uint64_t>::max() - 1,
                                        std::numeric_limits<uint64_t>::max(), 9223372036854775807ull};
      // The table has nine sizes, so a parameter of 16 picks index 7, the largest uint64_t. The
      // next call uses the same byte directly as a size from 0 to 255.
      rangeHeader(s, kSizes[data[1] % (sizeof kSizes / sizeof kSizes[0])]);
      rangeHeader(s, data[1]);
      break;
    }
    case 3:
      dates(s);
      break;
  }
  return 0;
}
