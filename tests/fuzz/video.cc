// The video library's text handling (mp/video): sidecar metadata, natural order, lower-casing
// and path cleaning. The first byte picks which.
#include <string>
#include <vector>

#include "base/text.h"
#include "check.h"
#include "mp/video.h"

namespace {

using namespace lanwo;

// The lexical rules of a slash-separated path clean, written out step by step as the
// reference to compare with: collapse separators, drop ".", let ".." remove the element
// before it (not past the root, kept at the front of a relative path), "" is ".".
std::string referenceClean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> elems;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!elems.empty() && elems.back() != "..") elems.pop_back();
      else if (!rooted) elems.push_back(e);
      continue;
    }
    elems.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k) out += '/';
    out += elems[k];
  }
  return out.empty() ? "." : out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view s = fuzz::asText(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      mp::VideoMeta m = mp::parseVideoMeta(std::string(s));
      if (isValidUTF8(s)) {
        FUZZ_CHECK(isValidUTF8(m.Title) && isValidUTF8(m.Desc) && isValidUTF8(m.Topics));
      }
      FUZZ_CHECK(m.Title == trimSpace(m.Title));
      FUZZ_CHECK(m.Title.find('\n') == std::string::npos && m.Topics.find('\n') == std::string::npos);
      if (!m.OriginalSet) FUZZ_CHECK(!m.Original);
      mp::MetaLine kv = mp::splitMetaLine(s);
      if (kv.isKey) FUZZ_CHECK(!kv.key.empty() && kv.value == trimSpace(kv.value));
      break;
    }
    case 1: {
      // Natural order is irreflexive and asymmetric for any two texts.
      auto ps = fuzz::pieces(s, 2);
      std::string_view a = ps[0], b = ps.size() > 1 ? ps[1] : std::string_view();
      FUZZ_CHECK(!mp::naturalLess(a, a));
      FUZZ_CHECK(!(mp::naturalLess(a, b) && mp::naturalLess(b, a)));
      break;
    }
    case 2: {
      std::string low = mp::lowerText(s);
      if (isValidUTF8(s)) FUZZ_CHECK(isValidUTF8(low));
      FUZZ_CHECK(mp::lowerText(low) == low || !isValidUTF8(s));
      break;
    }
    case 3: {
      std::string c = mp::cleanPath(s);
      FUZZ_CHECK(c == referenceClean(s));
      FUZZ_CHECK(mp::cleanPath(c) == c);
      break;
    }
  }
  return 0;
}
