// The batch queue file (batch/queue): its text read as loadQueue reads it, written back,
// and kept by QueueFile. The first byte picks which job is marked done; the rest is the file.
#include <string>

#include "base/json.h"
#include "batch/queue.h"
#include "check.h"

namespace {

using namespace lanwo;

std::string textOf(const batch::BatchQueue& q) { return toJSONIndent(batch::batchQueueJSON(q)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  std::string_view s = lanwo::fuzz::asText(data + 1, size - 1);
  auto v = parseJSON(s, InvalidUTF8::replace);
  if (!v || !v->is_object()) return 0;
  batch::BatchQueue q;
  if (auto st = batch::readBatchQueue(*v, q); !st) {
    FUZZ_CHECK(!st.error().message().empty());
    return 0;
  }
  // What was read writes out as a file that reads back as the same queue.
  const std::string text = textOf(q);
  auto back = parseJSON(text);
  FUZZ_CHECK(back && back->is_object());
  batch::BatchQueue q2;
  FUZZ_CHECK(batch::readBatchQueue(*back, q2));
  FUZZ_CHECK(textOf(q2) == text);
  FUZZ_CHECK(q2.items.size() == q.items.size());

  // The cached texts of QueueFile are exactly the whole queue written at once, before and
  // after a job is marked done.
  batch::QueueFile f("unused", q);
  FUZZ_CHECK(f.text() == text);
  if (!q.items.empty()) {
    const std::string path = q.items[pick % q.items.size()].item.Path;
    f.markDone(path);
    std::erase_if(q.items, [&](const batch::BatchJob& j) { return batch::sameFileText(j.item.Path, path); });
    FUZZ_CHECK(f.queue().items.size() == q.items.size());
    FUZZ_CHECK(f.text() == textOf(q));
    for (const auto& j : q.items) FUZZ_CHECK(!batch::sameFileText(j.item.Path, path));
  }
  return 0;
}
