// The release index (update/changelog): ParseChangelog over the index document, and the
// version comparison. The first byte picks the group; the rest is the input.
#include <string>

#include "base/text.h"
#include "check.h"
#include "update/changelog.h"

namespace {

using namespace lanwo;
using lanwo::fuzz::pieces;

void versions(std::string_view s) {
  // Missing pieces are filled with empty texts, so the three reads below stay in bounds and empty
  // versions get compared too.
  auto ps = pieces(s, 3);
  while (ps.size() < 3) ps.push_back("");
  const std::string_view a = ps[0], b = ps[1], c = ps[2];
  const int ab = update::CompareVersion(a, b);
  FUZZ_CHECK(ab >= -1 && ab <= 1);
  // Plain negation is enough because the result was just checked to be -1, 0 or 1.
  FUZZ_CHECK(update::CompareVersion(b, a) == -ab);
  FUZZ_CHECK(update::CompareVersion(a, a) == 0);
  // A missing element counts as 0.
  FUZZ_CHECK(update::CompareVersion(std::string(a) + ".0", a) == 0);
  const int bc = update::CompareVersion(b, c);
  // Together with the next check this asks for a transitive order: a <= b and b <= c must give a
  // <= c, and equality must carry over in the same way.
  if (ab <= 0 && bc <= 0) FUZZ_CHECK(update::CompareVersion(a, c) <= 0);
  if (ab == 0 && bc == 0) FUZZ_CHECK(update::CompareVersion(a, c) == 0);
}

void notes(std::string_view s) {
  for (const auto& line : update::splitNoteLines(s)) {
    FUZZ_CHECK(!line.empty());
    FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
    FUZZ_CHECK(trimSpace(line) == line);
  }
  std::string m = update::maskAddresses(s);
  // Masking twice must equal masking once, so the replacement text must not itself be changed by a
  // second pass.
  FUZZ_CHECK(update::maskAddresses(m) == m);
}

void index(std::string_view s) {
  auto ps = pieces(s, 2);
  // With a NUL in the input, the piece before it is the running version; without one, the whole
  // input is the document and a fixed version stands in.
  const std::string current = ps.size() == 2 ? std::string(ps[0]) : std::string("2.7.0");
  const std::string_view text = ps.back();
  auto r = update::ParseChangelog(text, current, "https://example.invalid/index.json");
  if (!r) {
    FUZZ_CHECK(!r.error().message().empty());
    FUZZ_CHECK(isValidUTF8(r.error().message()));
    return;
  }
  const update::Changelog& cl = *r;
  FUZZ_CHECK(cl.CurrentVersion == current);
  FUZZ_CHECK(cl.Error.empty());
  FUZZ_CHECK(!cl.LatestVersion.empty() || current.empty());
  // The comparison is strict: a latest version equal to the current one is no update.
  FUZZ_CHECK(cl.HasUpdate == (update::CompareVersion(cl.LatestVersion, current) > 0));
  for (size_t i = 0; i < cl.Entries.size(); ++i) {
    const auto& e = cl.Entries[i];
    FUZZ_CHECK(!e.Ver.empty() || !e.Items.empty());
    for (const auto& item : e.Items) {
      FUZZ_CHECK(!item.empty());
      FUZZ_CHECK(isValidUTF8(item));
    }
    // Entries run from newest to oldest, and neighbours that compare equal are allowed.
    if (i > 0) FUZZ_CHECK(update::CompareVersion(cl.Entries[i - 1].Ver, e.Ver) >= 0);
  }
  // The current version is raw input and may hold bad bytes; only then may the latest version hold
  // them too.
  FUZZ_CHECK(isValidUTF8(cl.LatestVersion) || !isValidUTF8(current));
  FUZZ_CHECK(isValidUTF8(cl.DownloadURL));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view s = lanwo::fuzz::asText(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      index(s);
      break;
    case 1:
      versions(s);
      break;
    case 2:
      notes(s);
      break;
  }
  return 0;
}
