// Which processes hold a browser profile, on Windows: the system's process list (Toolhelp),
// each process's command line (NtQueryInformationProcess's ProcessCommandLineInformation, or
// the process parameters in its PEB where that class is unknown),
// its executable (QueryFullProcessImageNameW) and Chromium's "lockfile".
#include "platform/profile_holders.h"

#include <windows.h>
#include <winternl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <tuple>

#include "platform/wide.h"

namespace lanwo::platform {

using Handle = OwnedHandle;

namespace {

constexpr std::wstring_view kSwitch = L"--user-data-dir=";
// Ancestors looked at when judging who started a process.
constexpr int kMaxDepth = 32;
// Command lines are read up to this size (Windows' own limit is 32767 characters).
constexpr ULONG kMaxCmdline = 1 << 20;
// NtQueryInformationProcess's class for a process's command line (Windows 8.1 and later);
// the answer is a UNICODE_STRING followed by its text.
constexpr auto kCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
constexpr NTSTATUS kBufferOverflow = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS kInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
// Exit code of a holder ended by force.
constexpr UINT kForcedCode = 1;

bool equalNoCase(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool startsNoCase(std::wstring_view s, std::wstring_view prefix) {
  return s.size() >= prefix.size() && equalNoCase(s.substr(0, prefix.size()), prefix);
}

// pid -> parent pid of every process in the system's list.
std::map<DWORD, DWORD> processList() {
  std::map<DWORD, DWORD> out;
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e))
    out[e.th32ProcessID] = e.th32ParentProcessID;
  return out;
}

Handle openProcess(DWORD pid, DWORD access) {
  return Handle(OpenProcess(access, FALSE, pid));
}

bool ended(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// The command line through the process's own memory: its PEB's process parameters, as
// winternl.h declares them (PEB.ProcessParameters, RTL_USER_PROCESS_PARAMETERS.CommandLine).
// Needs more access than the information class; used where that class is unknown (Wine 8
// answers STATUS_INVALID_INFO_CLASS).
std::optional<std::wstring> commandLineFromPeb(DWORD pid) {
  Handle h = openProcess(pid, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  if (!h) return std::nullopt;
  PROCESS_BASIC_INFORMATION basic{};
  ULONG len = 0;
  if (!NT_SUCCESS(NtQueryInformationProcess(h.get(), ProcessBasicInformation, &basic, sizeof basic, &len)) ||
      !basic.PebBaseAddress)
    return std::nullopt;
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS params{};
  SIZE_T got = 0;
  if (!ReadProcessMemory(h.get(), basic.PebBaseAddress, &peb, sizeof peb, &got) || !peb.ProcessParameters ||
      !ReadProcessMemory(h.get(), peb.ProcessParameters, &params, sizeof params, &got))
    return std::nullopt;
  const USHORT bytes = params.CommandLine.Length;
  if (bytes == 0 || !params.CommandLine.Buffer) return std::wstring();
  std::wstring cmd(bytes / sizeof(wchar_t), L'\0');
  if (!ReadProcessMemory(h.get(), params.CommandLine.Buffer, cmd.data(), cmd.size() * sizeof(wchar_t), &got)) return std::nullopt;
  cmd.resize(got / sizeof(wchar_t));
  return cmd;
}

// Whether the system knows the command-line information class (learnt on first use).
std::atomic<bool> commandLineClassKnown{true};

std::optional<std::wstring> commandLineOf(HANDLE h, DWORD pid) {
  std::vector<unsigned char> buf(4096);
  while (commandLineClassKnown.load()) {
    ULONG len = 0;
    const NTSTATUS st = NtQueryInformationProcess(h, kCommandLineInformation, buf.data(), static_cast<ULONG>(buf.size()), &len);
    if (st == kInfoLengthMismatch || st == kBufferOverflow || st == kBufferTooSmall) {
      if (len <= buf.size() || len > kMaxCmdline) return std::nullopt;
      buf.resize(len);
      continue;
    }
    if (st == kInvalidInfoClass) {
      commandLineClassKnown = false;
      break;
    }
    if (!NT_SUCCESS(st)) return std::nullopt;
    const auto* us = reinterpret_cast<const UNICODE_STRING*>(buf.data());
    if (!us->Buffer) return std::wstring();
    return std::wstring(us->Buffer, us->Length / sizeof(wchar_t));
  }
  return commandLineFromPeb(pid);
}

std::wstring imageOf(HANDLE h) {
  std::wstring p(1024, L'\0');
  for (;;) {
    DWORD n = static_cast<DWORD>(p.size());
    if (QueryFullProcessImageNameW(h, 0, p.data(), &n)) {
      p.resize(n);
      return p;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || p.size() >= 32768) return std::wstring();
    p.resize(p.size() * 2);
  }
}

std::wstring ownImage() {
  std::wstring p(1024, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size()));
    if (n == 0) return std::wstring();
    if (n < p.size()) {
      p.resize(n);
      return p;
    }
    p.resize(p.size() * 2);
  }
}

// The file behind a path as volume and file index (one file under any of its names).
using FileId = std::tuple<DWORD, DWORD, DWORD>;
std::optional<FileId> fileId(const std::wstring& path) {
  Handle f(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(f.get(), &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

bool sameFile(const std::wstring& a, const std::wstring& b) {
  if (a.empty() || b.empty()) return false;
  if (equalNoCase(a, b)) return true;
  auto ia = fileId(a), ib = fileId(b);
  return ia && ib && *ia == *ib;
}

std::optional<ULONGLONG> createdAt(HANDLE h) {
  FILETIME c{}, e{}, k{}, u{};
  if (!GetProcessTimes(h, &c, &e, &k, &u)) return std::nullopt;
  return (static_cast<ULONGLONG>(c.dwHighDateTime) << 32) | c.dwLowDateTime;
}

bool absolute(std::wstring_view p) {
  if (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) return true;
  return p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/');
}

// Absolute, "." and ".." resolved, "/" made "\", links and short names resolved as far as
// the folder exists, no trailing separator (but for a drive's root).
std::wstring normalise(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  Handle f(CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (f) {
    std::wstring fin(32768, L'\0');
    n = GetFinalPathNameByHandleW(f.get(), fin.data(), static_cast<DWORD>(fin.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n > 0 && n < fin.size()) {
      fin.resize(n);
      if (fin.starts_with(L"\\\\?\\UNC\\")) fin = L"\\\\" + fin.substr(8);
      else if (fin.starts_with(L"\\\\?\\")) fin = fin.substr(4);
      full = fin;
    }
  }
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

std::optional<std::wstring> wantedDir(const std::string& profileDir) {
  auto w = toWide(profileDir);
  if (!w || w->empty()) return std::nullopt;
  return normalise(*w);
}

// Whether the process's command line has the profile switch for want (already normalised).
// A relative folder in the switch is not matched: another process's working folder is not
// known through the system's documented calls (this program passes absolute ones).
bool carries(HANDLE h, DWORD pid, const std::wstring& want) {
  auto cmd = commandLineOf(h, pid);
  if (!cmd) return false;
  bool mentioned = false;
  for (size_t at = 0; at + kSwitch.size() <= cmd->size() && !mentioned; at++)
    mentioned = startsNoCase(std::wstring_view(*cmd).substr(at), kSwitch);
  if (!mentioned) return false;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(cmd->c_str(), &argc);
  if (!argv) return false;
  bool found = false;
  for (int i = 1; i < argc && !found; i++) {
    std::wstring_view arg = argv[i];
    if (!startsNoCase(arg, kSwitch) || arg.size() == kSwitch.size()) continue;
    std::wstring value(arg.substr(kSwitch.size()));
    found = absolute(value) && equalNoCase(normalise(value), want);
  }
  LocalFree(argv);
  return found;
}

bool carriesPid(DWORD pid, const std::wstring& want) {
  Handle h = openProcess(pid, PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
  return h && !ended(h.get()) && carries(h.get(), pid, want);
}

// Who started pid, judged by its ancestors: a parent id names the parent only when that
// process was created before its child (ids are reused).
Lineage lineageOf(DWORD pid, HANDLE proc, const std::map<DWORD, DWORD>& procs) {
  const DWORD self = GetCurrentProcessId();
  const std::wstring own = ownImage();
  auto childCreated = createdAt(proc);
  auto parentOf = [&](DWORD p) -> DWORD {
    auto it = procs.find(p);
    return it == procs.end() ? 0 : it->second;
  };
  DWORD a = parentOf(pid);
  for (int depth = 0; depth < kMaxDepth && a != 0 && childCreated; depth++) {
    Handle h = openProcess(a, PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
    if (!h || ended(h.get())) break;
    auto created = createdAt(h.get());
    if (!created || *created > *childCreated) break;
    if (a == self) return Lineage::ThisProcess;
    if (sameFile(imageOf(h.get()), own)) return Lineage::OtherInstance;
    childCreated = created;
    a = parentOf(a);
  }
  return Lineage::Orphan;
}

std::wstring lockPath(const std::string& profileDir) {
  auto w = toWide(profileDir).value_or(std::wstring());
  if (!w.empty() && w.back() != L'\\' && w.back() != L'/') w += L'\\';
  return w + L"lockfile";
}

std::string computerName() {
  std::wstring n(256, L'\0');
  DWORD len = static_cast<DWORD>(n.size());
  if (!GetComputerNameExW(ComputerNameDnsHostname, n.data(), &len)) return "";
  n.resize(len);
  return fromWide(n).value_or(std::string());
}

}  // namespace

std::vector<ProfileHolder> profileHolders(const std::string& profileDir) {
  std::vector<ProfileHolder> out;
  auto want = wantedDir(profileDir);
  if (!want) return out;
  const DWORD self = GetCurrentProcessId();
  const auto procs = processList();
  std::map<DWORD, DWORD> using_;  // pid -> parent pid
  std::map<DWORD, Handle> handles;
  for (const auto& [pid, ppid] : procs) {
    if (pid == 0 || pid == 4 || pid == self) continue;  // the idle and system processes, and this one
    Handle h = openProcess(pid, PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
    if (!h || ended(h.get()) || !carries(h.get(), pid, *want)) continue;
    using_[pid] = ppid;
    handles[pid] = std::move(h);
  }
  // The topmost of each tree; every other process is a helper of the one it descends from.
  auto topOf = [&](DWORD pid) {
    for (int depth = 0; depth < kMaxDepth; depth++) {
      auto it = using_.find(pid);
      if (it == using_.end() || !using_.count(it->second)) break;
      pid = it->second;
    }
    return pid;
  };
  std::map<DWORD, std::vector<int>> helpers;
  for (const auto& [pid, ppid] : using_) {
    const DWORD top = topOf(pid);
    if (top != pid) helpers[top].push_back(static_cast<int>(pid));
  }
  for (const auto& [pid, ppid] : using_) {
    if (using_.count(ppid)) continue;  // a helper, or the browser under its start script
    ProfileHolder h;
    h.pid = static_cast<int>(pid);
    h.leadsGroup = false;  // no process groups that a signal reaches; helpers are ended one by one
    h.lineage = lineageOf(pid, handles[pid].get(), procs);
    h.helpers = helpers[pid];
    out.push_back(h);
  }
  return out;
}

bool processRunning(int pid) {
  if (pid <= 0) return false;
  Handle h = openProcess(static_cast<DWORD>(pid), PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
  // A process this program may not open still runs.
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  return !ended(h.get());
}

bool processUsesProfile(int pid, const std::string& profileDir) {
  if (pid <= 0) return false;
  auto want = wantedDir(profileDir);
  return want && carriesPid(static_cast<DWORD>(pid), *want);
}

Status signalProcess(const ProfileHolder& h, const std::string& profileDir, EndSignal s) {
  const DWORD self = GetCurrentProcessId();
  if (h.pid <= 4 || static_cast<DWORD>(h.pid) == self) return Err("不能结束这个进程");
  auto want = wantedDir(profileDir);
  std::vector<DWORD> pids = {static_cast<DWORD>(h.pid)};
  // Helpers are checked again, as a pid may have been reused since the scan.
  for (int pid : h.helpers)
    if (pid > 4 && static_cast<DWORD>(pid) != self && want && carriesPid(static_cast<DWORD>(pid), *want))
      pids.push_back(static_cast<DWORD>(pid));
  if (s == EndSignal::Ask) {
    // A browser closes when its windows do, and writes its profile first. A process with no
    // window has nothing to ask: the caller's grace passes and the force follows.
    if (closeWindowsOf(pids).failed) return Err("WM_CLOSE " + std::to_string(h.pid) + ": " + systemErrorText(GetLastError()));
    return {};
  }
  std::string err;
  for (DWORD pid : pids) {
    Handle p = openProcess(pid, PROCESS_TERMINATE | SYNCHRONIZE);
    if (!p) {
      if (GetLastError() != ERROR_INVALID_PARAMETER) err = systemErrorText(GetLastError());  // not: it has gone
      continue;
    }
    if (!TerminateProcess(p.get(), kForcedCode) && !ended(p.get())) err = systemErrorText(GetLastError());
  }
  if (!err.empty()) return Err("TerminateProcess " + std::to_string(h.pid) + ": " + err);
  return {};
}

ProfileLock readProfileLock(const std::string& profileDir) {
  ProfileLock l;
  const std::wstring path = lockPath(profileDir);
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return l;
  // A running browser keeps the file open without sharing it; one that has gone leaves a
  // file anybody may open.
  Handle f(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (f) return l;
  const DWORD e = GetLastError();
  if (e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED && e != ERROR_LOCK_VIOLATION) return l;
  l.present = true;
  l.host = computerName();
  l.thisHost = true;
  l.pid = 0;
  return l;
}

Status removeProfileLock(const std::string& profileDir) {
  const std::wstring path = lockPath(profileDir);
  if (DeleteFileW(path.c_str())) return {};
  const DWORD e = GetLastError();
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
  return Err("remove " + pathFromWide(path) + ": " + systemErrorText(e));
}

}  // namespace lanwo::platform
