// Child processes on Windows, with a real helper program (tests/windows/proc_child_main.cc)
// started through the system: command lines, environment, working folder, exit codes, run(),
// the DevTools pipe pair, and the job object that ends a child's whole tree.
#include <windows.h>

#include <io.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/wait.h"
#include "support/windows_child.h"

namespace lanwo::platform {
namespace {

using namespace std::chrono_literals;
using lanwo::testing::childProgram;
using lanwo::testing::endsWithin;
using lanwo::testing::readLine;
using lanwo::testing::readUntil;
using lanwo::testing::utf8Of;
using lanwo::testing::waitUntil;
using lanwo::testing::underWine;
using lanwo::testing::widen;
using lanwo::testing::WinTempDir;

std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = s.find(sep, start)) != std::string::npos; start = end + 1) out.push_back(s.substr(start, end - start));
  return out;
}

struct ArgsSeen {
  std::vector<std::string> crt, shell;  // the C runtime's argv and CommandLineToArgvW's
  std::string line;                     // GetCommandLineW
};

ArgsSeen argsSeen(const std::string& output) {
  auto sections = splitOn(output, '\x1e');
  ArgsSeen a;
  if (sections.size() < 3) return a;
  a.crt = splitOn(sections[0], '\0');
  a.shell = splitOn(sections[1], '\0');
  a.line = sections[2].empty() ? "" : sections[2].substr(0, sections[2].size() - 1);
  return a;
}

Result<RunResult> runChild(const std::vector<std::string>& args, const std::string& cwd = "") {
  std::vector<std::string> argv = {childProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(Context::background(), argv, nullptr, cwd);
}

// A process by id, opened to watch it end (and to end it when a failed check left it running).
HANDLE openToWatch(int pid) {
  return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
}

// Ends a watched process that a failed check left running, and lets it go.
void release(HANDLE h) {
  TerminateProcess(h, 1);
  CloseHandle(h);
}

bool stillRunning(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_TIMEOUT; }

TEST(WindowsCommandLine, ArgumentsArriveAsGiven) {
  const std::vector<std::vector<std::string>> cases = {
      {"plain"},
      {""},
      {"", "", ""},
      {"a b", "two  spaces", " lead", "trail "},
      {"tab\there", "new\nline", "vt\vtab"},
      {"quote\"inside", "\"", "\"\"", "\"quoted\""},
      {"trailing\\", "trailing space \\", "two\\\\", "C:\\Program Files\\x\\"},
      {"back\\\"quote", "back\\\\\"quote", "\\\\\\\"", "a\\\\b c"},
      {"\\\\server\\share\\", "\\\"", "\\"},
      {"a\"b c\"d", "x\" \"y", "\" \""},
      {"中文 参数", "岚沃公众号上传", "--user-data-dir=C:\\用户 资料\\"},
      {"&|<>^%PATH%!", "*?", "'single'"},
      {"--remote-debugging-pipe", "--remote-debugging-io-pipes=123,456"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"args"};
    args.insert(args.end(), c.begin(), c.end());
    auto r = runChild(args);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->exitCode, 0);
    auto seen = argsSeen(r->output);
    SCOPED_TRACE("command line: " + seen.line);
    std::vector<std::string> want = {childProgram()};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(seen.crt, want);
    EXPECT_EQ(seen.shell, want);
  }
}

TEST(WindowsCommandLine, ProgramPathWithBlanksAndChinese) {
  WinTempDir dir;
  const std::string folder = dir / "程序 文件夹";
  std::filesystem::create_directories(std::filesystem::path(widen(folder)));
  const std::string copy = folder + "\\子 程序.exe";
  ASSERT_TRUE(CopyFileW(widen(childProgram()).c_str(), widen(copy).c_str(), FALSE));
  auto r = run(Context::background(), {copy, "args", "x y\\"});
  ASSERT_TRUE(r) << r.error().message();
  auto seen = argsSeen(r->output);
  EXPECT_EQ(seen.crt, (std::vector<std::string>{copy, "args", "x y\\"}));
  EXPECT_EQ(seen.shell, seen.crt);
}

TEST(WindowsSpawn, RefusesWhatItCannotStartFaithfully) {
  WinTempDir dir;
  const std::string batch = dir / "x.cmd";
  {
    FILE* f = _wfopen(widen(batch).c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("@echo off\r\n", f);
    std::fclose(f);
  }
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "empty command"},
      {{"lanwo-no-such-program-here"}, "executable file not found"},
      {{dir / "missing.exe"}, "executable file not found"},
      {{batch}, "batch files are not started"},
      {{childProgram(), std::string("bad \xff utf-8")}, "not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    SpawnOptions so;
    so.argv = c.argv;
    auto p = Process::spawn(so);
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().message().find(c.error), std::string::npos) << p.error().message();
  }
}

TEST(WindowsSpawn, EnvironmentAndWorkingFolder) {
  WinTempDir dir;
  const std::string cwd = dir / "工作 目录";
  std::filesystem::create_directories(std::filesystem::path(widen(cwd)));
  ASSERT_TRUE(SetEnvironmentVariableW(L"LANWO_CASE_TEST", L"old"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"LANWO_KEPT_TEST", L"kept"));
  auto [out, in] = *makePipe();
  SpawnOptions so;
  so.argv = {childProgram(), "env", "LANWO_CASE_TEST", "LANWO_KEPT_TEST", "LANWO_NEW_TEST", "LANWO_EMPTY_TEST"};
  so.extraEnv = {"lanwo_case_test=新值 with blanks", "LANWO_NEW_TEST=a=b", "LANWO_EMPTY_TEST="};
  so.cwd = cwd;
  so.stdoutFd = in.get();
  auto p = Process::spawn(so);
  SetEnvironmentVariableW(L"LANWO_CASE_TEST", nullptr);
  SetEnvironmentVariableW(L"LANWO_KEPT_TEST", nullptr);
  ASSERT_TRUE(p) << p.error().message();
  in.reset();
  const std::string got = readUntil(out.get(), [](const std::string&) { return false; });
  EXPECT_EQ(p->wait(), 0);
  // One entry per name, the added one replacing the inherited one whatever its case.
  EXPECT_EQ(got, "lanwo_case_test=新值 with blanks\n"
                 "LANWO_KEPT_TEST=kept\n"
                 "LANWO_NEW_TEST=a=b\n"
                 "LANWO_EMPTY_TEST=\n"
                 "cwd=" + cwd + "\n");
}

TEST(WindowsSpawn, ExitCodes) {
  for (unsigned code : {0u, 1u, 42u, 255u, 256u, 0xC0000005u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    SpawnOptions so;
    so.argv = {childProgram(), "exit", std::to_string(code)};
    auto p = Process::spawn(so);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_GT(p->pid(), 0);
    EXPECT_EQ(p->wait(), static_cast<int>(code));
    EXPECT_FALSE(p->running());
    EXPECT_TRUE(p->tryWait());
    EXPECT_EQ(p->exitCode(), static_cast<int>(code));
  }
}

TEST(WindowsSpawn, KillEndsAChildThatRuns) {
  auto [out, in] = *makePipe();
  SpawnOptions so;
  so.argv = {childProgram(), "stay"};
  so.stdoutFd = in.get();
  auto p = Process::spawn(so);
  ASSERT_TRUE(p) << p.error().message();
  in.reset();
  ASSERT_EQ(readLine(out.get()), "ready\n");
  EXPECT_FALSE(p->tryWait());
  EXPECT_FALSE(p->waitUntil(Clock::now()));
  p->kill();
  EXPECT_EQ(p->wait(), 137);
}

TEST(WindowsSpawn, TerminateEndsAChildThatIgnoresThePoliteAsk) {
  auto [out, in] = *makePipe();
  SpawnOptions so;
  so.argv = {childProgram(), "stay"};
  so.stdoutFd = in.get();
  auto p = Process::spawn(so);
  ASSERT_TRUE(p) << p.error().message();
  in.reset();
  ASSERT_EQ(readLine(out.get()), "ready\n");
  p->terminate(200ms);
  EXPECT_FALSE(p->running());
  EXPECT_EQ(p->exitCode(), 137);
}

TEST(WindowsRun, CollectsStdoutAndStderrWithTheExitCode) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
    int code;
  };
  const std::vector<Case> cases = {
      {{"print", "out ", "err", "3"}, "out err", 3},
      {{"print", "中文输出\n", "", "0"}, "中文输出\n", 0},
      {{"print", "", "", "0"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::string chunks;
    std::vector<std::string> argv = {childProgram()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run(Context::background(), argv, [&](std::string_view s) { chunks += s; });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->exitCode, c.code);
    // The two streams share one pipe: the order of their writes is the order read.
    EXPECT_EQ(r->output, c.output);
    EXPECT_EQ(chunks, r->output);
  }
}

TEST(WindowsRun, ReadsOutputLargerThanThePipe) {
  constexpr size_t kSize = 3 << 20;
  size_t chunks = 0;
  auto r = run(Context::background(), {childProgram(), "flood", std::to_string(kSize)},
               [&](std::string_view) { chunks++; });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exitCode, 0);
  ASSERT_EQ(r->output.size(), kSize);
  for (size_t i = 0; i < kSize; i += 4099) ASSERT_EQ(r->output[i], static_cast<char>('a' + (i % 65536) % 26)) << i;
  EXPECT_GT(chunks, 1u);
}

TEST(WindowsRun, ADoneContextKillsAProgramThatNeverEnds) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::string seen;
  auto r = run(ctx, {childProgram(), "stay"}, [&](std::string_view s) {
    seen += s;
    if (seen.find("ready\n") != std::string::npos) cancel();
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<Canceled>()) << r.error().message();
}

TEST(WindowsRun, ALeftoverHoldingThePipeDoesNotStallIt) {
  // The program starts a process outside any job of its own that inherits its standard
  // output (run's pipe) and stays, then ends.
  auto r = run(Context::background(), {childProgram(), "orphan", "stay"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exitCode, 0);
  const int left = lanwo::testing::pidIn(r->output);
  ASSERT_GT(left, 0) << r->output;
  // The leftover went with the program's job.
  HANDLE h = openToWatch(left);
  if (h) {
    EXPECT_TRUE(endsWithin(h));
    release(h);
  }
}

TEST(WindowsDevToolsPipe, MessagesRoundTripOnTheMappedDescriptors) {
  struct Case {
    std::string name;
    bool namedHandles;  // the child takes the handles named on its command line
  };
  for (const Case& c : {Case{"descriptors 3 and 4", false}, Case{"--remote-debugging-io-pipes", true}}) {
    SCOPED_TRACE(c.name);
    auto toChild = makePipe();
    auto fromChild = makePipe();
    ASSERT_TRUE(toChild && fromChild);
    SpawnOptions so;
    so.argv = {childProgram(), c.namedHandles ? "devtools-io" : "devtools", "--remote-debugging-pipe"};
    if (c.namedHandles) {
      const std::string rd = inheritedHandleText(toChild->first.get());
      const std::string wr = inheritedHandleText(fromChild->second.get());
      ASSERT_FALSE(rd.empty());
      ASSERT_FALSE(wr.empty());
      so.argv.push_back("--remote-debugging-io-pipes=" + rd + "," + wr);
    }
    so.fds = {{toChild->first.get(), 3}, {fromChild->second.get(), 4}};
    auto p = Process::spawn(so);
    ASSERT_TRUE(p) << p.error().message();
    toChild->first.reset();
    fromChild->second.reset();

    const std::vector<std::string> messages = {
        R"({"id":1,"method":"Target.getTargets"})",
        R"({"id":2,"method":"Runtime.evaluate","params":{"expression":"'岚沃'"}})",
        std::string(200000, 'x'),  // larger than the pipe's buffer
        "",
    };
    std::string sent;
    for (const auto& m : messages) sent += m + '\0';
    // The child answers message by message while the rest is still being written.
    std::string want;
    for (const auto& m : messages) want += "echo:" + m + '\0';
    std::string got;
    std::thread reader([&] { got = readUntil(fromChild->first.get(), [&](const std::string& s) { return s.size() >= want.size(); }); });
    size_t done = 0;
    while (done < sent.size()) {
      int n = _write(toChild->second.get(), sent.data() + done, static_cast<unsigned>(std::min<size_t>(sent.size() - done, 65536)));
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
    reader.join();
    EXPECT_EQ(got, want);
    // The end of the commands is the end of the child.
    toChild->second.reset();
    EXPECT_EQ(p->wait(), 0);
    fromChild->first.reset();
  }
}

// Gives this program a console of its own when it runs without one (as under ctest), so that
// its console children share it; its standard handles stay where they were.
void ensureConsole() {
  DWORD one = 0;
  if (GetConsoleProcessList(&one, 1) != 0) return;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  // Wine starts a console program that has no console attached to a half one, which
  // AllocConsole refuses (access denied) until it is let go.
  if (!AllocConsole()) {
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
  }
  SetStdHandle(STD_INPUT_HANDLE, in);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, err);
}


// Starts the helper's polite child of that kind; "" when it is ready, else what it said.
std::string startPolite(const std::string& kind, Result<Process>& p, Fd& out) {
  auto pipe = makePipe();
  if (!pipe) return pipe.error().message();
  SpawnOptions so;
  so.argv = {childProgram(), "polite", kind};
  so.stdoutFd = pipe->second.get();
  p = Process::spawn(so);
  if (!p) return p.error().message();
  pipe->second.reset();
  out = std::move(pipe->first);
  const std::string line = readLine(out.get());
  return line == "ready\n" ? "" : line;
}

TEST(WindowsSpawn, TerminateAsksAConsoleChildWithCtrlBreak) {
  // Checked with Wine 8.0: GenerateConsoleCtrlEvent fails with ERROR_INVALID_HANDLE for every
  // group (0 included), on a console of AllocConsole and on a terminal's alike.
  if (underWine()) GTEST_SKIP() << "Wine delivers no console control events (GenerateConsoleCtrlEvent fails)";
  ASSERT_NO_FATAL_FAILURE(ensureConsole());
  Result<Process> p = Err("not started");
  Fd out;
  ASSERT_EQ(startPolite("console", p, out), "");
  // The grace is a liveness bound: the ask ends it long before.
  p->terminate(60s);
  EXPECT_EQ(p->exitCode(), 7);
}

TEST(WindowsSpawn, TerminateAsksAWindowedChildWithWmClose) {
  Result<Process> p = Err("not started");
  Fd out;
  const std::string said = startPolite("window", p, out);
  if (said == "no window\n" && underWine())
    GTEST_SKIP() << "Wine without a display (no X server) makes no windows";
  ASSERT_EQ(said, "");
  p->terminate(60s);
  EXPECT_EQ(p->exitCode(), 8);
}

TEST(WindowsSpawn, OnlyTheHandlesMeantForAChildAreInherited) {
  // A pipe whose write end goes to one child only, made inheritable as code elsewhere in a
  // program might leave a handle: a second child started meanwhile must not hold it, so the
  // reader sees the pipe's end once the first child ends although the second still runs.
  auto pipe = makePipe();
  ASSERT_TRUE(pipe);
  HANDLE w = reinterpret_cast<HANDLE>(_get_osfhandle(pipe->second.get()));
  ASSERT_TRUE(SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  SpawnOptions other;
  other.argv = {childProgram(), "stay"};
  auto b = Process::spawn(other);
  ASSERT_TRUE(b) << b.error().message();
  SpawnOptions writer;
  writer.argv = {childProgram(), "print", "one", "", "0"};
  writer.stdoutFd = pipe->second.get();
  auto a = Process::spawn(writer);
  ASSERT_TRUE(a) << a.error().message();
  pipe->second.reset();
  const std::string got = readUntil(pipe->first.get(), [](const std::string&) { return false; });
  EXPECT_EQ(got, "one");
  EXPECT_EQ(a->wait(), 0);
  DWORD avail = 0;
  EXPECT_FALSE(PeekNamedPipe(reinterpret_cast<HANDLE>(_get_osfhandle(pipe->first.get())), nullptr, 0, nullptr, &avail,
                             nullptr))
      << "the pipe is still open";
  EXPECT_FALSE(b->tryWait());
}

TEST(WindowsJob, EndingAChildEndsWhatItStarted) {
  auto [out, in] = *makePipe();
  SpawnOptions so;
  so.argv = {childProgram(), "spawn", "stay"};
  so.stdoutFd = in.get();
  auto p = Process::spawn(so);
  ASSERT_TRUE(p) << p.error().message();
  in.reset();
  const int grandchild = lanwo::testing::readPid(out.get());
  ASSERT_GT(grandchild, 0);
  HANDLE g = openToWatch(grandchild);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(stillRunning(g));
  // The middle process dies without a chance to clean up, as a crash or a kill from outside
  // would end it: the job it made for its child closes with it.
  HANDLE mid = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(p->pid()));
  ASSERT_NE(mid, nullptr);
  ASSERT_TRUE(TerminateProcess(mid, 3));
  CloseHandle(mid);
  EXPECT_EQ(p->wait(), 3);
  EXPECT_TRUE(endsWithin(g)) << "the grandchild outlived the process that started it";
  release(g);
}

TEST(WindowsJob, DestroyingTheProcessEndsWhatTheChildLeftRunning) {
  auto [out, in] = *makePipe();
  int left = 0;
  HANDLE g = nullptr;
  {
    SpawnOptions so;
    so.argv = {childProgram(), "orphan", "stay"};
    so.stdoutFd = in.get();
    auto p = Process::spawn(so);
    ASSERT_TRUE(p) << p.error().message();
    in.reset();
    left = lanwo::testing::readPid(out.get());
    ASSERT_GT(left, 0);
    g = openToWatch(left);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(p->wait(), 0);
    // Its child is still running after it ended.
    EXPECT_TRUE(stillRunning(g));
  }
  EXPECT_TRUE(endsWithin(g));
  release(g);
}

TEST(WindowsFindInPath, FollowsPathAndPathext) {
  WinTempDir dir;
  const std::string a = dir / "a", b = dir / "b";
  std::filesystem::create_directories(std::filesystem::path(widen(a)));
  std::filesystem::create_directories(std::filesystem::path(widen(b)));
  auto touch = [](const std::string& p) {
    HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  };
  touch(a + "\\tool.cmd");
  touch(b + "\\tool.exe");
  touch(b + "\\other.com");
  touch(b + "\\noext");
  std::wstring oldPath(32768, L'\0'), oldExt(32768, L'\0');
  oldPath.resize(GetEnvironmentVariableW(L"PATH", oldPath.data(), static_cast<DWORD>(oldPath.size())));
  oldExt.resize(GetEnvironmentVariableW(L"PATHEXT", oldExt.data(), static_cast<DWORD>(oldExt.size())));
  struct Restore {
    std::wstring path, ext;
    ~Restore() {
      SetEnvironmentVariableW(L"PATH", path.c_str());
      SetEnvironmentVariableW(L"PATHEXT", ext.empty() ? nullptr : ext.c_str());
    }
  } restore{oldPath, oldExt};
  SetEnvironmentVariableW(L"PATH", widen("\"" + a + "\";;" + b).c_str());
  struct Case {
    std::string pathext, name, found;
  };
  const std::vector<Case> cases = {
      {".COM;.EXE;.BAT;.CMD", "tool", a + "\\tool.cmd"},  // the first folder wins
      {".COM;.EXE", "tool", b + "\\tool.exe"},            // .cmd is no program here
      {".COM;.EXE;.CMD", "tool.exe", b + "\\tool.exe"},
      {".com;.exe", "TOOL", b + "\\TOOL.exe"},
      {".COM;.EXE", "other", b + "\\other.COM"},
      {".COM;.EXE", "noext", ""},
      {".COM;.EXE", "missing", ""},
      {".COM;.EXE", b + "\\tool", b + "\\tool.EXE"},      // a name with a folder is not looked up
      {".COM;.EXE", "proc_child", utf8Of(lanwo::testing::testFolder()) + "\\proc_child.EXE"},  // this program's folder first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pathext + " " + c.name);
    SetEnvironmentVariableW(L"PATHEXT", widen(c.pathext).c_str());
    // Paths come back with "/" (as the program writes them); Windows names compare without case.
    std::string got = findInPath(c.name), want = c.found;
    std::replace(got.begin(), got.end(), '\\', '/');
    std::replace(want.begin(), want.end(), '\\', '/');
    EXPECT_EQ(CompareStringOrdinal(widen(got).c_str(), -1, widen(want).c_str(), -1, TRUE), CSTR_EQUAL)
        << got << " != " << want;
  }
}

TEST(WindowsInheritedHandle, NamesTheHandleBehindTheDescriptor) {
  auto pipe = makePipe();
  ASSERT_TRUE(pipe);
  const auto h = reinterpret_cast<uintptr_t>(reinterpret_cast<HANDLE>(_get_osfhandle(pipe->first.get())));
  EXPECT_EQ(inheritedHandleText(pipe->first.get()), std::to_string(h));
  EXPECT_EQ(inheritedHandleText(-1), "");
}

}  // namespace
}  // namespace lanwo::platform
