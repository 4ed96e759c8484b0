// Windows tests: the helper program tests/windows/proc_child_main.cc, temporary folders, and
// reading a child's pipe with a liveness bound (underWine: child_windows.h; widen and utf8Of:
// wide_text.h).
#pragma once

#include <windows.h>

#include <io.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/child_windows.h"
#include "support/wait.h"

namespace lanwo::testing {

// The folder of the running test program, where the helper programs are built.
inline std::wstring testFolder() {
  std::wstring p(32768, L'\0');
  p.resize(GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size())));
  return p.substr(0, p.find_last_of(L"\\/"));
}

// The helper program's full path (UTF-8).
inline std::string childProgram() { return utf8Of(testFolder() + L"\\proc_child.exe"); }

// A fresh folder under the system's temporary folder (its name holds a blank and Chinese
// text), removed with everything in it at the end.
class WinTempDir {
 public:
  WinTempDir() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    for (unsigned i = 0;; i++) {
      std::wstring p = std::wstring(base) + L"lanwo 测试-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(i);
      if (CreateDirectoryW(p.c_str(), nullptr)) {
        path_ = p;
        break;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS || i > 1000) throw std::runtime_error("cannot make a temporary folder");
    }
  }
  ~WinTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(path_), ec);
  }
  WinTempDir(const WinTempDir&) = delete;
  WinTempDir& operator=(const WinTempDir&) = delete;

  const std::wstring& wpath() const { return path_; }
  std::string path() const { return utf8Of(path_); }
  std::string operator/(const std::string& name) const { return utf8Of(path_ + L"\\" + widen(name)); }

 private:
  std::wstring path_;
};

// Reads the pipe behind fd until done(text read so far) holds, the pipe ends, or the bound
// passes (a liveness bound, generous for a loaded machine). Returns what was read.
inline std::string readUntil(int fd, const std::function<bool(const std::string&)>& done,
                             std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  std::string got;
  waitUntil(
      [&] {
        if (done(got)) return true;
        DWORD avail = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) return true;  // ended
        if (avail == 0) return false;
        char buf[65536];
        DWORD n = 0;
        if (!ReadFile(h, buf, avail < sizeof buf ? avail : sizeof buf, &n, nullptr)) return true;
        got.append(buf, n);
        return done(got);
      },
      bound);
  return got;
}

inline std::string readLine(int fd) {
  return readUntil(fd, [](const std::string& s) { return s.find('\n') != std::string::npos; });
}

// The n of a line "pid <n>" in what a helper wrote (other lines may come before it), or 0.
inline int pidIn(const std::string& text) {
  for (size_t at = text.find("pid "); at != std::string::npos; at = text.find("pid ", at + 1)) {
    if (at > 0 && text[at - 1] != '\n') continue;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return 0;
    return std::atoi(text.c_str() + at + 4);
  }
  return 0;
}

// Reads the pipe behind fd until a helper's "pid <n>" line; that n, or 0.
inline int readPid(int fd) { return pidIn(readUntil(fd, [](const std::string& s) { return pidIn(s) > 0; })); }

// A process that this test opened by id, to watch it end.
inline bool endsWithin(HANDLE h, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  return WaitForSingleObject(h, static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0;
}

}  // namespace lanwo::testing
