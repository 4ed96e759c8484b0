#include "platform/console.h"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <iostream>

namespace lanwo::platform {

namespace {

// A standard handle the starter pointed at a file or a pipe (which ensureConsole keeps).
bool redirected(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD t = GetFileType(h);
  return t == FILE_TYPE_DISK || t == FILE_TYPE_PIPE;
}

struct Stream {
  DWORD id;
  FILE* file;
  const wchar_t* device;
  const wchar_t* mode;
  int fd;
};

}  // namespace

bool stdoutUsable() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD t = GetFileType(h);
  return t == FILE_TYPE_CHAR || t == FILE_TYPE_PIPE;
}

void ensureConsole() {
  const Stream streams[] = {
      {STD_INPUT_HANDLE, stdin, L"CONIN$", L"r", 0},
      {STD_OUTPUT_HANDLE, stdout, L"CONOUT$", L"w", 1},
      {STD_ERROR_HANDLE, stderr, L"CONOUT$", L"w", 2},
  };
  HANDLE before[3];
  for (int i = 0; i < 3; ++i) before[i] = GetStdHandle(streams[i].id);

  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    // ERROR_ACCESS_DENIED: this process has a console already (a console program, or a
    // second call): its streams are as the system set them up.
    if (GetLastError() == ERROR_ACCESS_DENIED) {
      SetConsoleOutputCP(CP_UTF8);
      return;
    }
    // No parent console (started from Explorer): a console of its own.
    if (!AllocConsole()) return;
  }
  SetConsoleOutputCP(CP_UTF8);

  for (int i = 0; i < 3; ++i) {
    const Stream& s = streams[i];
    if (redirected(before[i])) {
      // Attaching may have put the console in its place: the starter's file or pipe stays.
      SetStdHandle(s.id, before[i]);
      continue;
    }
    // The C runtime's stream (and its descriptor 0, 1 or 2, which some code writes to
    // directly) onto the console; C++'s streams write through the C runtime's.
    FILE* f = nullptr;
    if (_wfreopen_s(&f, s.device, s.mode, s.file) != 0 || !f) continue;
    if (_fileno(s.file) != s.fd) _dup2(_fileno(s.file), s.fd);
    if (s.file == stderr) setvbuf(stderr, nullptr, _IONBF, 0);
    HANDLE h = CreateFileW(s.device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) SetStdHandle(s.id, h);
  }
  std::cin.clear();
  std::cout.clear();
  std::cerr.clear();
  std::clog.clear();
  std::wcin.clear();
  std::wcout.clear();
  std::wcerr.clear();
  std::wclog.clear();
}

}  // namespace lanwo::platform
