// The multipart/form-data reader (http/multipart). The input is a content type, a NUL byte
// and the body. Properties: no faults; the parts' contents lie within the limit and within
// the body; lookups agree with the part list.
#include "check.h"
#include "http/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lanwo;
  auto ps = fuzz::pieces(fuzz::asText(data, size), 2);
  if (ps.size() < 2) return 0;
  std::string_view type = ps[0], body = ps[1];
  if (auto b = http::multipartBoundary(type)) FUZZ_CHECK(!b->empty());
  constexpr size_t kLimit = 4096;
  auto form = http::parseMultipart(type, body, kLimit);
  if (!form) {
    FUZZ_CHECK(!form.error().message().empty());
    return 0;
  }
  size_t total = 0;
  for (const auto& p : form->parts) {
    total += p.data.size();
    FUZZ_CHECK(p.data.size() <= body.size());
    if (!p.data.empty()) FUZZ_CHECK(body.find(p.data) != std::string_view::npos);
    const http::MultipartPart* first = form->part(p.name);
    FUZZ_CHECK(first != nullptr && first->name == p.name);
    if (!p.filename.empty()) FUZZ_CHECK(form->file(p.name) != nullptr);
  }
  FUZZ_CHECK(total <= kLimit);
  return 0;
}
