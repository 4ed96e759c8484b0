// The front-end files compiled into the program (generated at build time).
#pragma once

#include <string_view>

namespace lanwo::app {

struct EmbeddedFile {
  const char* name;  // file name inside the front-end folder; nullptr ends the table
  std::string_view data;
};

const EmbeddedFile* embeddedFrontend();

}  // namespace lanwo::app
