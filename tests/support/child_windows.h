// Windows tests: a helper program (tests/windows/<name>_main.cc) started as a child process
// with CreateProcessW, its standard output a pipe the test reads lines from.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/wide_text.h"

namespace lanwo::testing {

// The process runs under Wine (whose ntdll has wine_get_version), not Windows itself: for the
// few calls Wine does not implement as Windows does, which a test then names.
inline bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The helper program <name>.exe of this build.
inline std::string helperProgram(const std::string& name) { return LANWO_BINARY_DIR "/tests/" + name + ".exe"; }

class Child {
 public:
  // Starts program with args (each quoted; none may hold a double quote). Standard output
  // goes to a pipe read by readLine unless stdoutTo is given (then there, and readLine has
  // nothing). inheritHandles: the child inherits every inheritable handle of this process.
  Child(const std::string& program, const std::vector<std::string>& args, DWORD flags = 0, HANDLE stdoutTo = nullptr,
        bool inheritHandles = true) {
    std::wstring cmd = L"\"" + widen(program) + L"\"";
    for (const auto& a : args) cmd += L" \"" + widen(a) + L"\"";
    HANDLE writeEnd = stdoutTo;
    if (!stdoutTo) {
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      if (!CreatePipe(&read_, &writeEnd, &sa, 0)) throw std::runtime_error("CreatePipe failed");
      SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, inheritHandles || !stdoutTo, flags, nullptr,
                             nullptr, &si, &pi);
    if (!stdoutTo) CloseHandle(writeEnd);
    if (!ok) throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()) + " for " + program);
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
  }
  ~Child() {
    if (process_) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, INFINITE);
      }
      CloseHandle(process_);
    }
    if (read_) CloseHandle(read_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of the child's output without its line end; "" once the output ends.
  std::string readLine() {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      char chunk[4096];
      DWORD n = 0;
      if (!read_ || !ReadFile(read_, chunk, sizeof chunk, &n, nullptr) || n == 0) {
        std::string rest = std::move(buf_);
        buf_.clear();
        return rest;
      }
      buf_.append(chunk, n);
    }
  }
  // Ends the child where it stands (TerminateProcess) and waits until it is gone.
  void kill() {
    TerminateProcess(process_, 9);
    WaitForSingleObject(process_, INFINITE);
  }
  // Waits for the child's end; its exit code. The bound is a liveness limit.
  DWORD wait(DWORD boundMs = 120000) {
    if (WaitForSingleObject(process_, boundMs) != WAIT_OBJECT_0) throw std::runtime_error("child did not end");
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }
  bool running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  DWORD pid() const { return pid_; }
  HANDLE handle() const { return process_; }

 private:
  HANDLE process_ = nullptr;
  HANDLE read_ = nullptr;
  DWORD pid_ = 0;
  std::string buf_;
};

}  // namespace lanwo::testing
