// A multipart/form-data reader for bodies held in memory (the mock platform and the test
// servers read uploads with it).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/message.h"

namespace lanwo::http {

struct MultipartPart {
  std::string name;         // form field name
  std::string filename;     // non-empty for a file part
  std::string contentType;  // the part's Content-Type, if any
  Headers headers;
  std::string data;
};

struct MultipartForm {
  std::vector<MultipartPart> parts;

  // The first part of that name (file or not), or nullptr.
  const MultipartPart* part(std::string_view name) const;
  // The first file part of that name, or nullptr.
  const MultipartPart* file(std::string_view name) const;
  // The first non-file value of that name, or empty.
  std::string value(std::string_view name) const;
};

// The boundary of a "multipart/form-data; boundary=..." content type; an error names what is
// wrong ("不是 multipart/form-data", "缺少 boundary").
Result<std::string> multipartBoundary(std::string_view contentType);

// Parses a whole body. maxBytes bounds the sum of the parts' contents: a larger form is an
// error. Messages say what is wrong, in a few words.
Result<MultipartForm> parseMultipart(std::string_view contentType, std::string_view body,
                                     size_t maxBytes = 64u << 20);

}  // namespace lanwo::http
