// The MP4 box walker and the header search built on it, and the reader of the upload
// announcement's answer (mp/upload_proto). The first byte picks which.
#include "check.h"
#include "mp/upload_proto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lanwo;
  if (size < 1) return 0;
  std::string_view s = fuzz::asText(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    // Every box the walk reports lies inside the data, and the remainder is its tail.
    size_t visited = 0;
    std::string_view rest = mp::walkBoxes(s, [&](std::string_view type, std::string_view body) {
      FUZZ_CHECK(type.size() == 4);
      FUZZ_CHECK(body.data() >= s.data() && body.data() + body.size() <= s.data() + s.size());
      return ++visited == 64;
    });
    FUZZ_CHECK(rest.data() + rest.size() == s.data() + s.size() || rest.empty());
    mp::TrackSize ts = mp::findTkhdSize(s);
    if (ts.found) FUZZ_CHECK(ts.width >= 1 && ts.width <= 8191 && ts.height >= 1 && ts.height <= 8191);
    mp::MovieDuration d = mp::findMvhdDuration(s);
    if (d.found) FUZZ_CHECK(d.seconds >= 0);
  } else {
    mp::InitUpload iu = mp::parseInitUpload(s);
    (void)iu;
  }
  return 0;
}
