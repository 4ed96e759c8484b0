// A fresh folder under /tmp, removed with its contents at the end of the test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace lanwo::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the generated name over the X characters, so the template must be a writable
    // array.
    char tmpl[] = "/tmp/lanwo-test-XXXXXX";
    const char* p = ::mkdtemp(tmpl);
    // On failure the path is empty, and the destructor then removes nothing.
    path_ = p ? p : "";
  }
  ~TempDir() {
    std::error_code ec;
    // The error code form does not throw on a failed removal, as befits a destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder twice.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace lanwo::testing
