// A child program for the Windows process and profile tests. The first argument names what
// it does:
//   args ...            writes its arguments as the C runtime parsed them, as CommandLineToArgvW
//                       parses them, and its command line (sections below)
//   env NAME...         writes every environment entry named NAME (any case) and its folder
//   exit N              ends with exit code N
//   print OUT ERR N     writes OUT to stdout and ERR to stderr, ends with N
//   flood N             writes N bytes to stdout
//   stay ...            writes "ready", then waits for ever ignoring Ctrl+C/Ctrl+Break
//   polite console      writes "ready", then waits; a Ctrl+Break ends it with 7
//   polite window       makes a top-level window and writes "ready" (or "no window" and ends
//                       with 10), then waits ignoring Ctrl+C/Ctrl+Break; WM_CLOSE ends it with 8
//   devtools            answers each NUL-ended message read on descriptor 3 with
//                       "echo:<message>" and a NUL on descriptor 4, until the end of input
//   devtools-io ...     the same on the handles --remote-debugging-io-pipes=<read>,<write> names
//   spawn ...           starts itself with the rest of the arguments through Process::spawn,
//                       writes "pid <n>" and waits for ever
//   orphan ...          starts itself with the rest of the arguments with plain CreateProcessW
//                       (its standard handles inherited), writes "pid <n>" and ends
//   launch ...          the same, but waits for ever instead of ending
//   launch-profile DIR  as launch with "stay --user-data-dir=DIR" (the switch on the child only)
//   holders DIR         writes "<pid> <lineage>" for each profileHolders(DIR)
//   lock PATH           holds PATH open without sharing, writes "locked", ends at end of input
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/profile_holders.h"
#include "support/wide_text.h"

using lanwo::testing::utf8Of;
using lanwo::testing::widen;

extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob, int* startInfo);

namespace {


void out(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    int n = _write(1, s.data() + done, static_cast<unsigned>(s.size() - done));
    if (n <= 0) std::exit(90);
    done += static_cast<size_t>(n);
  }
}

std::wstring ownPath() {
  std::wstring p(32768, L'\0');
  p.resize(GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size())));
  return p;
}

[[noreturn]] void waitForever() {
  for (;;) Sleep(INFINITE);
}

BOOL WINAPI ignoreCtrl(DWORD) { return TRUE; }

BOOL WINAPI endOnBreak(DWORD ev) {
  if (ev == CTRL_BREAK_EVENT) ExitProcess(7);
  return FALSE;
}

LRESULT CALLBACK windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CLOSE) ExitProcess(8);
  return DefWindowProcW(w, msg, wp, lp);
}

// Copies NUL-ended messages from read to write as "echo:<message>\0" until read ends.
template <class Read, class Write>
int echoMessages(Read read, Write write) {
  std::string pending;
  char buf[4096];
  for (;;) {
    int n = read(buf, sizeof buf);
    if (n <= 0) return 0;
    pending.append(buf, static_cast<size_t>(n));
    size_t nul;
    while ((nul = pending.find('\0')) != std::string::npos) {
      std::string reply = "echo:" + pending.substr(0, nul);
      reply.push_back('\0');
      if (!write(reply)) return 3;
      pending.erase(0, nul + 1);
    }
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = nullptr;
  wchar_t** wenv = nullptr;
  int startInfo = 0;
  if (__wgetmainargs(&argc, &wargv, &wenv, 0, &startInfo) != 0 || argc < 2) return 99;
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) args.push_back(utf8Of(wargv[i]));
  const std::string& mode = args[1];

  if (mode == "args") {
    // Three sections, each ended by "\x1e": the C runtime's argv, CommandLineToArgvW's, the
    // command line; the items of a section are ended by NUL.
    std::string s;
    for (const auto& a : args) s += a + '\0';
    s += '\x1e';
    int n = 0;
    wchar_t** shell = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 0; shell && i < n; i++) s += utf8Of(shell[i]) + '\0';
    LocalFree(shell);
    s += '\x1e';
    s += utf8Of(GetCommandLineW()) + '\0';
    s += '\x1e';
    out(s);
    return 0;
  }
  if (mode == "env") {
    std::string s;
    wchar_t* block = GetEnvironmentStringsW();
    for (size_t i = 2; i < args.size(); i++) {
      auto name = std::wstring(wargv[i]) + L"=";
      for (const wchar_t* p = block; *p; p += wcslen(p) + 1)
        if (CompareStringOrdinal(p, static_cast<int>(name.size()), name.data(), static_cast<int>(name.size()), TRUE) ==
            CSTR_EQUAL && wcslen(p) >= name.size())
          s += utf8Of(p) + "\n";
    }
    FreeEnvironmentStringsW(block);
    std::wstring cwd(32768, L'\0');
    cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
    s += "cwd=" + utf8Of(cwd) + "\n";
    out(s);
    return 0;
  }
  if (mode == "exit" && args.size() == 3) return static_cast<int>(std::strtoul(args[2].c_str(), nullptr, 10));
  if (mode == "print" && args.size() == 5) {
    out(args[2]);
    _write(2, args[3].data(), static_cast<unsigned>(args[3].size()));
    return std::atoi(args[4].c_str());
  }
  if (mode == "flood" && args.size() == 3) {
    size_t left = std::strtoul(args[2].c_str(), nullptr, 10);
    std::string block(65536, 'x');
    for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>('a' + i % 26);
    while (left > 0) {
      size_t n = left < block.size() ? left : block.size();
      out(block.substr(0, n));
      left -= n;
    }
    return 0;
  }
  if (mode == "stay") {
    SetConsoleCtrlHandler(ignoreCtrl, TRUE);
    out("ready\n");
    waitForever();
  }
  if (mode == "polite" && args.size() == 3 && args[2] == "console") {
    SetConsoleCtrlHandler(endOnBreak, TRUE);
    out("ready\n");
    waitForever();
  }
  if (mode == "polite" && args.size() == 3 && args[2] == "window") {
    SetConsoleCtrlHandler(ignoreCtrl, TRUE);
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"lanwo-polite-child";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, wc.lpszClassName, L"polite", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             wc.hInstance, nullptr);
    out(w ? "ready\n" : "no window\n");
    if (!w) return 10;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 9;
  }
  if (mode == "devtools") {
    return echoMessages([](char* b, unsigned n) { return _read(3, b, n); },
                        [](const std::string& s) { return _write(4, s.data(), static_cast<unsigned>(s.size())) ==
                                                          static_cast<int>(s.size()); });
  }
  if (mode == "devtools-io") {
    HANDLE rd = nullptr, wr = nullptr;
    const std::string flag = "--remote-debugging-io-pipes=";
    for (const auto& a : args) {
      if (a.rfind(flag, 0) != 0) continue;
      const std::string v = a.substr(flag.size());
      const auto comma = v.find(',');
      if (comma == std::string::npos) return 4;
      rd = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(v.substr(0, comma).c_str(), nullptr, 10)));
      wr = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(v.substr(comma + 1).c_str(), nullptr, 10)));
    }
    if (!rd || !wr) return 4;
    return echoMessages(
        [rd](char* b, unsigned n) {
          DWORD got = 0;
          return ReadFile(rd, b, n, &got, nullptr) ? static_cast<int>(got) : -1;
        },
        [wr](const std::string& s) {
          DWORD put = 0;
          return WriteFile(wr, s.data(), static_cast<DWORD>(s.size()), &put, nullptr) && put == s.size();
        });
  }
  if (mode == "spawn") {
    lanwo::platform::SpawnOptions so;
    so.argv = {utf8Of(ownPath())};
    so.argv.insert(so.argv.end(), args.begin() + 2, args.end());
    auto p = lanwo::platform::Process::spawn(so);
    if (!p) {
      out("spawn failed: " + p.error().message() + "\n");
      return 5;
    }
    out("pid " + std::to_string(p->pid()) + "\n");
    waitForever();
  }
  if (mode == "orphan" || mode == "launch" || mode == "launch-profile") {
    // Quoting kept simple: the arguments used by the tests hold no quotes and end in no
    // backslash, so quoting each whole is enough.
    std::wstring cmd = L"\"" + ownPath() + L"\"";
    if (mode == "launch-profile") {
      if (argc != 3) return 97;
      cmd += std::wstring(L" stay \"--user-data-dir=") + wargv[2] + L"\"";
    } else {
      for (int i = 2; i < argc; i++) cmd += std::wstring(L" \"") + wargv[i] + L"\"";
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 6;
    out("pid " + std::to_string(pi.dwProcessId) + "\n");
    if (mode == "orphan") return 0;
    SetConsoleCtrlHandler(ignoreCtrl, TRUE);
    waitForever();
  }
  if (mode == "holders" && args.size() == 3) {
    std::string s;
    for (const auto& h : lanwo::platform::profileHolders(args[2])) {
      const char* l = h.lineage == lanwo::platform::Lineage::Orphan        ? "orphan"
                      : h.lineage == lanwo::platform::Lineage::ThisProcess ? "this"
                                                                           : "other";
      s += std::to_string(h.pid) + " " + l + "\n";
    }
    out(s);
    return 0;
  }
  if (mode == "lock" && args.size() == 3) {
    HANDLE h = CreateFileW(wargv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 7;
    out("locked\n");
    char c;
    while (_read(0, &c, 1) > 0) {
    }
    CloseHandle(h);
    return 0;
  }
  return 98;
}
