// The Windows boundary of paths and texts: the program keeps paths as UTF-8 std::string with
// "/" separators, the system's W functions take UTF-16. Only the Windows side of the platform
// layer includes this header.
//
// Conversions are strict: text that is not valid UTF-8 (or UTF-16 with an unpaired surrogate)
// is refused with an error instead of being mangled into another name, which could then name
// a different file.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lanwo::platform {

// UTF-8 -> UTF-16. An error names what was wrong (invalid bytes shown as \xNN).
Result<std::wstring> toWide(std::string_view utf8);
// UTF-16 -> UTF-8; an error for an unpaired surrogate.
Result<std::string> fromWide(std::wstring_view wide);

// The most UTF-16 units a path may have: the limit of the system's file calls for a path
// with the "\\?\" prefix.
inline constexpr size_t kMaxWidePath = 32767;

// A UTF-8 path ready for a W file call. Short paths are passed as given ("/" and "\" both
// separate). A path of MAX_PATH or more is made absolute (GetFullPathNameW, which also turns
// "/" into "\" and resolves "." and "..") and given the "\\?\" prefix ("\\?\UNC\" for
// "\\server\share\..."), which lifts the MAX_PATH limit; beyond kMaxWidePath it is refused.
// Errors say "op path: reason". A path with a NUL character is refused too.
Result<std::wstring> widePath(std::string_view op, const std::string& path);

// A path the system handed back, as the program writes paths: UTF-8, "/" separators, without
// the "\\?\" prefix ("\\?\UNC\server\share" becomes "//server/share"). Empty when it is not
// valid UTF-16.
std::string pathFromWide(std::wstring_view wide);

// The system's text for a Win32 error code, starting in lower case, without the final period
// and line end ("the system cannot find the file specified").
std::string systemErrorText(DWORD code);
// "op path: reason" for a Win32 error code; a FileMissing detail for ERROR_FILE_NOT_FOUND and
// ERROR_PATH_NOT_FOUND, as osError gives one for ENOENT.
Error systemError(std::string_view op, const std::string& path, DWORD code);
inline Error lastSystemError(std::string_view op, const std::string& path) {
  return systemError(op, path, GetLastError());
}

// An owned HANDLE, closed on destruction (INVALID_HANDLE_VALUE and null are no handle).
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& o) noexcept : h_(o.release()) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (*this) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// The resolved path of an open handle (GetFinalPathNameByHandleW), as pathFromWide gives it;
// empty when unknown.
std::string finalPathOf(HANDLE h);

// Posts WM_CLOSE to the top-level windows of the processes (process_windows.cc): whether it
// was posted to one, and whether posting failed for one that is still there.
struct CloseAsked {
  bool posted = false;
  bool failed = false;
};
CloseAsked closeWindowsOf(const std::vector<DWORD>& pids);

}  // namespace lanwo::platform
