// Child processes and pipes on Windows: CreateProcessW, every child in a job object that
// ends with this program, descriptors handed over the way the C runtime hands them to its
// own children.
#include "platform/process.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/wide.h"

namespace lanwo::platform {

using Handle = OwnedHandle;

namespace {

// Exit code of a child ended by kill(), signal(SIGKILL) or terminate(): what Linux reports
// for SIGKILL (128 + 9).
constexpr int kKilledCode = 128 + 9;

// The C runtime's flags of an inherited descriptor (one byte each in STARTUPINFO's reserved
// block): open, a pipe, a character device, text mode.
constexpr unsigned char kCrtOpen = 0x01;
constexpr unsigned char kCrtPipe = 0x08;
constexpr unsigned char kCrtDevice = 0x40;
constexpr unsigned char kCrtText = 0x80;
// Descriptors a child may be handed (the block's size is a 16-bit count of bytes).
constexpr int kMaxChildFd = 1024;
// Windows' limit of a command line, in UTF-16 units with its terminating zero.
constexpr size_t kMaxCommandLine = 32767;

HANDLE handleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool validHandle(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// An owned handle as a C-runtime descriptor (binary); the handle is closed when that fails.
Result<Fd> wrapHandle(HANDLE h, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    CloseHandle(h);
    return Err("_open_osfhandle: no descriptor free");
  }
  return Fd(fd);
}

bool equalNoCase(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool lessNoCase(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_LESS_THAN;
}

std::wstring envVar(const wchar_t* name) {
  std::wstring v(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, v.data(), static_cast<DWORD>(v.size()));
    if (n == 0) return std::wstring();
    if (n < v.size()) {
      v.resize(n);
      return v;
    }
    v.resize(n);
  }
}

std::wstring ownFolder() {
  std::wstring p(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size()));
    if (n == 0) return std::wstring();
    if (n < p.size()) {
      p.resize(n);
      break;
    }
    p.resize(p.size() * 2);
  }
  const auto sep = p.find_last_of(L"\\/");
  return sep == std::wstring::npos ? std::wstring() : p.substr(0, sep);
}

std::vector<std::wstring> split(std::wstring_view s, wchar_t sep) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::wstring_view::npos) end = s.size();
    std::wstring part(s.substr(start, end - start));
    // PATH's folders may be quoted ("C:\Program Files\x").
    std::erase(part, L'"');
    if (!part.empty()) out.push_back(std::move(part));
    start = end + 1;
  }
  return out;
}

// The extension of a file name (".exe"), or empty.
std::wstring_view extensionOf(std::wstring_view path) {
  const auto dot = path.rfind(L'.');
  const auto sep = path.find_last_of(L"\\/:");
  if (dot == std::wstring_view::npos || (sep != std::wstring_view::npos && dot < sep)) return {};
  return path.substr(dot);
}

bool isFile(const std::wstring& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The file p names, tried with each of PATHEXT's extensions unless it ends in one of them.
std::optional<std::wstring> withExtension(const std::wstring& p, const std::vector<std::wstring>& exts) {
  const auto ext = extensionOf(p);
  if (!ext.empty() && std::any_of(exts.begin(), exts.end(), [&](const std::wstring& e) { return equalNoCase(e, ext); }))
    return isFile(p) ? std::optional(p) : std::nullopt;
  for (const auto& e : exts)
    if (isFile(p + e)) return p + e;
  return std::nullopt;
}

// Appends arg to a command line so that CommandLineToArgvW and the C runtime give it back
// unchanged: quoted when empty or holding blanks or quotes; inside the quotes a run of
// backslashes is doubled where a quote (an escaped one, or the closing one) follows it.
void appendArg(std::wstring& cmd, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  size_t i = 0;
  for (;;) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      i++;
      backslashes++;
    }
    if (i == arg.size()) {
      cmd.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
    } else {
      cmd.append(backslashes, L'\\');
    }
    cmd += arg[i];
    i++;
  }
  cmd += L'"';
}

// The command line of argv: the program name (read without backslash escapes, so it may not
// hold a quote) and the arguments.
Result<std::wstring> commandLine(const std::vector<std::string>& argv) {
  std::wstring cmd;
  for (size_t i = 0; i < argv.size(); i++) {
    auto w = toWide(argv[i]);
    if (!w) return Err(fmt::format("spawn: argument {} is not UTF-8", i));
    if (i == 0) {
      if (w->find(L'"') != std::wstring::npos) return Err("spawn: the program name holds a '\"'");
      if (w->empty() || w->find_first_of(L" \t") != std::wstring::npos)
        cmd += L'"' + *w + L'"';
      else
        cmd += *w;
    } else {
      cmd += L' ';
      appendArg(cmd, *w);
    }
  }
  if (cmd.size() >= kMaxCommandLine) return Err("spawn: the command line is longer than Windows allows");
  return cmd;
}

// The name part of an environment entry ("=C:=C:\x" is named "=C:").
std::wstring_view envName(std::wstring_view kv) { return kv.substr(0, kv.find(L'=', 1)); }

// This process's environment with extra's entries added or replacing (names compared without
// case, as Windows does), sorted by name, as a block for CreateProcessW.
Result<std::wstring> environmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) env.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& x : extra) {
    auto w = toWide(x);
    if (!w) return Err("spawn: environment entry is not UTF-8");
    if (w->find(L'=', 1) == std::wstring::npos) return Err(fmt::format("spawn: environment entry \"{}\" has no '='", x));
    const std::wstring_view name = envName(*w);
    std::erase_if(env, [&](const std::wstring& kv) { return equalNoCase(envName(kv), name); });
    env.push_back(std::move(*w));
  }
  std::stable_sort(env.begin(), env.end(),
                   [](const std::wstring& a, const std::wstring& b) { return lessNoCase(envName(a), envName(b)); });
  std::wstring out;
  for (const auto& kv : env) {
    out += kv;
    out += L'\0';
  }
  if (env.empty()) out += L'\0';
  out += L'\0';
  return out;
}

unsigned char crtFlags(HANDLE h) {
  switch (GetFileType(h)) {
    case FILE_TYPE_PIPE:
      return kCrtOpen | kCrtPipe;
    case FILE_TYPE_CHAR:
      return kCrtOpen | kCrtDevice;
    default:
      return kCrtOpen;
  }
}

// The C runtime's inherited-descriptor block: a 32-bit count, a flag byte per descriptor,
// then a HANDLE per descriptor (unaligned); an unused descriptor has flags 0 and no handle.
std::vector<unsigned char> crtBlock(const std::vector<HANDLE>& handles, const std::vector<unsigned char>& flags) {
  const uint32_t n = static_cast<uint32_t>(handles.size());
  std::vector<unsigned char> b(sizeof n + n * (1 + sizeof(HANDLE)));
  std::memcpy(b.data(), &n, sizeof n);
  for (uint32_t i = 0; i < n; i++) {
    b[sizeof n + i] = flags[i];
    std::memcpy(b.data() + sizeof n + n + i * sizeof(HANDLE), &handles[i], sizeof(HANDLE));
  }
  return b;
}

// CreateProcessW inherits exactly the handles in its handle list, each of which must be
// inheritable while it runs. Spawns run one at a time, so that one never sees another's
// handles turned inheritable, nor has its own turned back under it.
std::mutex spawnMu;

// Makes the handles inheritable for its lifetime, then restores their previous state.
class InheritFor {
 public:
  explicit InheritFor(const std::vector<HANDLE>& hs) {
    for (HANDLE h : hs) {
      DWORD f = 0;
      if (!GetHandleInformation(h, &f)) continue;
      if (f & HANDLE_FLAG_INHERIT) continue;
      if (SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) changed_.push_back(h);
    }
  }
  ~InheritFor() {
    for (HANDLE h : changed_) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  InheritFor(const InheritFor&) = delete;
  InheritFor& operator=(const InheritFor&) = delete;

 private:
  std::vector<HANDLE> changed_;
};

// The processes in a job (at most a few thousand are looked at).
std::vector<DWORD> jobProcesses(HANDLE job) {
  constexpr DWORD kMax = 4096;
  std::vector<unsigned char> buf(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + kMax * sizeof(ULONG_PTR));
  auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buf.data());
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buf.size()), nullptr) &&
      GetLastError() != ERROR_MORE_DATA)
    return {};
  std::vector<DWORD> out;
  for (DWORD i = 0; i < list->NumberOfProcessIdsInList; i++) out.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
  return out;
}

// The process is attached to this program's console.
bool sharesConsole(DWORD pid) {
  std::vector<DWORD> pids(64);
  for (;;) {
    const DWORD n = GetConsoleProcessList(pids.data(), static_cast<DWORD>(pids.size()));
    if (n == 0) return false;  // no console here
    if (n <= pids.size()) {
      pids.resize(n);
      return std::find(pids.begin(), pids.end(), pid) != pids.end();
    }
    pids.resize(n + 16);
  }
}

bool hasConsole() {
  DWORD one = 0;
  return GetConsoleProcessList(&one, 1) != 0;
}

}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

Result<std::pair<Fd, Fd>> makePipe() {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return Err("CreatePipe: " + systemErrorText(GetLastError()));
  auto rf = wrapHandle(r, _O_RDONLY);
  if (!rf) {
    CloseHandle(w);
    return std::unexpected(rf.error());
  }
  LW_TRY(Fd wf, wrapHandle(w, 0));
  return std::make_pair(std::move(*rf), std::move(wf));
}

std::string inheritedHandleText(int parentFd) {
  HANDLE h = handleOf(parentFd);
  if (!validHandle(h)) return "";
  return std::to_string(reinterpret_cast<uintptr_t>(h));
}

std::string findInPath(const std::string& name) {
  auto w = toWide(name);
  if (!w || w->empty()) return "";
  std::vector<std::wstring> exts = split(envVar(L"PATHEXT"), L';');
  if (exts.empty()) exts = {L".COM", L".EXE", L".BAT", L".CMD"};
  if (w->find_first_of(L"\\/:") != std::wstring::npos) {
    auto found = withExtension(*w, exts);
    return found ? pathFromWide(*found) : "";
  }
  std::vector<std::wstring> dirs;
  if (auto own = ownFolder(); !own.empty()) dirs.push_back(own);
  for (auto& d : split(envVar(L"PATH"), L';')) dirs.push_back(std::move(d));
  for (auto& d : dirs) {
    if (d.back() != L'\\' && d.back() != L'/') d += L'\\';
    if (auto found = withExtension(d + *w, exts)) return pathFromWide(*found);
  }
  return "";
}

Result<Process> Process::spawn(const SpawnOptions& o) {
  if (o.argv.empty()) return Err("spawn: empty command");
  const std::string prog = findInPath(o.argv[0]);
  if (prog.empty()) return Err(fmt::format("exec: \"{}\": executable file not found", o.argv[0]));
  auto wprog = toWide(prog);
  if (!wprog) return Err("spawn: program path is not UTF-8");
  {
    const auto ext = extensionOf(*wprog);
    // A batch file runs in cmd.exe, which reads its arguments by rules of its own.
    if (equalNoCase(ext, L".bat") || equalNoCase(ext, L".cmd"))
      return Err(fmt::format("spawn: {}: batch files are not started", prog));
  }
  LW_TRY(std::wstring cmd, commandLine(o.argv));
  LW_TRY(std::wstring env, environmentBlock(o.extraEnv));
  std::optional<std::wstring> cwd;
  if (!o.cwd.empty()) {
    auto w = toWide(o.cwd);
    if (!w) return Err("spawn: working folder is not UTF-8");
    cwd = std::move(*w);
  }

  Handle nul;
  HANDLE in = handleOf(o.stdinFd);
  if (o.stdinFd < 0) {
    nul.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!nul) return Err("spawn: open NUL: " + systemErrorText(GetLastError()));
    in = nul.get();
  }
  HANDLE out = o.stdoutFd >= 0 ? handleOf(o.stdoutFd) : GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = o.stderrFd >= 0 ? handleOf(o.stderrFd) : GetStdHandle(STD_ERROR_HANDLE);
  if ((o.stdinFd >= 0 && !validHandle(in)) || (o.stdoutFd >= 0 && !validHandle(out)) ||
      (o.stderrFd >= 0 && !validHandle(err)))
    return Err("spawn: a standard descriptor is not open");

  // The descriptors the child's C runtime starts with: 0-2, then the extra ones.
  std::vector<HANDLE> crtHandles = {in, out, err};
  std::vector<unsigned char> crtFlagBytes(3, 0);
  for (auto [src, dst] : o.fds) {
    if (dst < 0 || dst > kMaxChildFd) return Err(fmt::format("spawn: child descriptor {} out of range", dst));
    HANDLE h = handleOf(src);
    if (!validHandle(h)) return Err(fmt::format("spawn: descriptor {} is not open", src));
    if (static_cast<size_t>(dst) >= crtHandles.size()) {
      crtHandles.resize(dst + 1, INVALID_HANDLE_VALUE);
      crtFlagBytes.resize(dst + 1, 0);
    }
    crtHandles[dst] = h;
    crtFlagBytes[dst] = crtFlags(h);
  }
  for (int i = 0; i < 3; i++) {
    if (!validHandle(crtHandles[i])) crtHandles[i] = INVALID_HANDLE_VALUE;
    else if (crtFlagBytes[i] == 0) crtFlagBytes[i] = crtFlags(crtHandles[i]) | kCrtText;
  }
  // The handles the child inherits: each once.
  std::vector<HANDLE> inherit;
  for (HANDLE h : crtHandles)
    if (validHandle(h) && std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = crtHandles[0];
  si.StartupInfo.hStdOutput = crtHandles[1];
  si.StartupInfo.hStdError = crtHandles[2];
  // The block goes along only when there are descriptors beyond the standard three: without
  // it the child's C runtime opens those from its standard handles as it always does.
  std::vector<unsigned char> block;
  if (!o.fds.empty()) {
    block = crtBlock(crtHandles, crtFlagBytes);
    si.StartupInfo.cbReserved2 = static_cast<WORD>(block.size());
    si.StartupInfo.lpReserved2 = block.data();
  }
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize))
    return Err("spawn: attribute list: " + systemErrorText(GetLastError()));
  struct AttrsDone {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrsDone() { DeleteProcThreadAttributeList(a); }
  } attrsDone{attrs};
  if (!inherit.empty()) {
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr))
      return Err("spawn: handle list: " + systemErrorText(GetLastError()));
    si.lpAttributeList = attrs;
  }

  // The job first: the child runs no instruction outside it.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return Err("spawn: CreateJobObject: " + systemErrorText(GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return Err("spawn: job limits: " + systemErrorText(GetLastError()));

  DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (o.newProcessGroup) flags |= CREATE_NEW_PROCESS_GROUP;
  // Without a console of ours a console program would open a window of its own.
  if (!hasConsole()) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION pi{};
  {
    std::lock_guard lk(spawnMu);
    InheritFor inheritable(inherit);
    if (!CreateProcessW(wprog->c_str(), cmd.data(), nullptr, nullptr, !inherit.empty(), flags, env.data(),
                        cwd ? cwd->c_str() : nullptr, &si.StartupInfo, &pi))
      return Err(fmt::format("CreateProcess {}: {}", prog, systemErrorText(GetLastError())));
  }
  Handle proc(pi.hProcess), thread(pi.hThread);
  if (!AssignProcessToJobObject(job.get(), proc.get())) {
    const std::string why = systemErrorText(GetLastError());
    TerminateProcess(proc.get(), 1);
    return Err(fmt::format("spawn {}: job: {}", prog, why));
  }
  ResumeThread(thread.get());
  Process p;
  p.pid_ = static_cast<int>(pi.dwProcessId);
  p.group_ = o.newProcessGroup;
  p.handle_ = proc.release();
  p.job_ = job.release();
  return p;
}

Process::~Process() {
  if (running()) terminate(std::chrono::milliseconds(0));
  // Closing the job ends whatever the child left running.
  if (job_) CloseHandle(job_);
  if (handle_) CloseHandle(handle_);
}

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      group_(o.group_),
      reaped_(o.reaped_),
      code_(o.code_),
      handle_(std::exchange(o.handle_, nullptr)),
      job_(std::exchange(o.job_, nullptr)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    if (running()) terminate(std::chrono::milliseconds(0));
    if (job_) CloseHandle(job_);
    if (handle_) CloseHandle(handle_);
    pid_ = std::exchange(o.pid_, -1);
    group_ = o.group_;
    reaped_ = o.reaped_;
    code_ = o.code_;
    handle_ = std::exchange(o.handle_, nullptr);
    job_ = std::exchange(o.job_, nullptr);
  }
  return *this;
}

namespace {

// Asks politely: Ctrl+Break to the child's console process group (when it leads one on this
// program's console) and WM_CLOSE to the top-level windows of its processes.
void askToEnd(int pid, bool group, bool running, HANDLE job) {
  if (group && running && sharesConsole(static_cast<DWORD>(pid)))
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid));
  std::vector<DWORD> pids;
  if (group && job) pids = jobProcesses(job);
  if (running && std::find(pids.begin(), pids.end(), static_cast<DWORD>(pid)) == pids.end())
    pids.push_back(static_cast<DWORD>(pid));
  if (!pids.empty()) closeWindowsOf(pids);
}

}  // namespace

void Process::signal(int sig) const {
  if (pid_ <= 0) return;
  if (sig == SIGINT || sig == SIGTERM || sig == SIGBREAK) {
    askToEnd(pid_, group_, !reaped_, job_);
    return;
  }
  const UINT code = static_cast<UINT>(128 + sig);
  if (group_ && job_) TerminateJobObject(job_, code);
  if (!reaped_ && handle_) TerminateProcess(handle_, code);
}

void Process::kill() const { signal(kKilledCode - 128); }

bool Process::tryWait() {
  if (pid_ <= 0 || reaped_) return true;
  if (WaitForSingleObject(handle_, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  if (GetExitCodeProcess(handle_, &code)) code_ = static_cast<int>(code);
  reaped_ = true;
  return true;
}

int Process::wait() {
  if (pid_ <= 0 || reaped_) return code_;
  WaitForSingleObject(handle_, INFINITE);
  tryWait();
  return code_;
}

bool Process::waitUntil(Clock::time_point t) {
  if (pid_ <= 0 || reaped_) return true;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    const DWORD ms = left <= 0 ? 0 : static_cast<DWORD>(std::min<int64_t>(left, INFINITE - 1));
    if (WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0) return tryWait();
    if (ms == 0) return false;
  }
}

void Process::terminate(Duration grace) {
  if (pid_ <= 0) return;
  if (!reaped_) {
    if (grace.count() > 0) askToEnd(pid_, group_, true, job_);
    if (grace.count() <= 0 || !waitUntil(Clock::now() + grace)) {
      kill();
      wait();
    }
  }
  // Whatever the child left in its job goes too, and is waited for (briefly): the job's end is
  // asynchronous, and a helper still running holds its memory and what it had open.
  if (group_ && job_ && TerminateJobObject(job_, kKilledCode)) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    while (QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) &&
           info.ActiveProcesses > 0 && Clock::now() < until)
      Sleep(10);
  }
}

Result<RunResult> run(const Ctx& ctx, const std::vector<std::string>& argv,
                      const std::function<void(std::string_view)>& onOutput, const std::string& cwd) {
  LW_TRY(auto pipe, makePipe());
  SpawnOptions so;
  so.argv = argv;
  so.cwd = cwd;
  so.stdoutFd = pipe.second.get();
  so.stderrFd = pipe.second.get();
  LW_TRY(Process proc, Process::spawn(so));
  pipe.second.reset();
  const HANDLE rd = handleOf(pipe.first.get());
  RunResult res;
  char buf[16384];
  bool ended = false;  // the program has ended and its leftovers with it
  // A pipe that some process outside the job still holds open is given up when it stays
  // quiet this long after the program's end.
  constexpr auto kQuietAfterEnd = std::chrono::seconds(2);
  Clock::time_point lastData = Clock::now();
  for (;;) {
    if (ctx->done()) {
      proc.terminate(std::chrono::milliseconds(500));
      return std::unexpected(*ctx->err());
    }
    DWORD avail = 0;
    // Fails once every writer has closed the pipe and it is empty.
    if (!PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr)) break;
    if (avail > 0) {
      DWORD n = 0;
      if (!ReadFile(rd, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) break;
      res.output.append(buf, n);
      if (onOutput) onOutput(std::string_view(buf, n));
      lastData = Clock::now();
      continue;
    }
    if (ended) {
      // Leftovers are being ended; their pipe ends close with them.
      if (Clock::now() - lastData > kQuietAfterEnd) break;
      Sleep(5);
    } else if (proc.waitUntil(Clock::now() + std::chrono::milliseconds(10))) {
      // A process it left behind may hold the pipe open for ever: the job ends it. What is
      // already in the pipe is still read.
      proc.kill();
      ended = true;
      lastData = Clock::now();
    }
  }
  res.exitCode = proc.wait();
  return res;
}

CloseAsked closeWindowsOf(const std::vector<DWORD>& pids) {
  CloseAsked st;
  struct Walk {
    const std::vector<DWORD>* pids;
    CloseAsked* st;
  } walk{&pids, &st};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* k = reinterpret_cast<Walk*>(p);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (std::find(k->pids->begin(), k->pids->end(), pid) == k->pids->end()) return TRUE;
        if (PostMessageW(w, WM_CLOSE, 0, 0)) k->st->posted = true;
        else if (IsWindow(w)) k->st->failed = true;  // a window that closed meanwhile is no failure
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  return st;
}

}  // namespace lanwo::platform
