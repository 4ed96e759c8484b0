// The smaller Windows services: the release file and its instructions, web addresses only
// for the shell, standard output's kind, a console for a program without one (streams the
// starter redirected stay redirected), and the stop requests of the console. Real child
// processes.
#include <windows.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "platform/open.h"
#include "platform/release.h"
#include "support/child_windows.h"
#include "support/files.h"

namespace lanwo::platform {
namespace {

using lanwo::testing::Child;
using lanwo::testing::helperProgram;
using lanwo::testing::TempDir;

TEST(WindowsRelease, TheInstallerAndHowToRunIt) {
  EXPECT_EQ(releaseExtension(), ".exe");
  EXPECT_EQ(releaseFileName("lanwo", "2.8.0"), "lanwo-setup-2.8.0.exe");
  struct Case {
    std::string path, shown;
  };
  const Case cases[] = {
      {"C:/Users/u/AppData/Local/lanwo/updates/lanwo-setup-2.8.0.exe",
       "C:\\Users\\u\\AppData\\Local\\lanwo\\updates\\lanwo-setup-2.8.0.exe"},
      {"C:/Users/张三/数据/lanwo-setup-2.8.0.exe", "C:\\Users\\张三\\数据\\lanwo-setup-2.8.0.exe"},
      {"C:/Users/My Name/lanwo-setup-2.8.0.exe", "\"C:\\Users\\My Name\\lanwo-setup-2.8.0.exe\""},
      {"D:/a&b/x(1).exe", "\"D:\\a&b\\x(1).exe\""},
      {"D:/100%/x.exe", "\"D:\\100%\\x.exe\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(installInstructions(c.path), "请关闭本程序后运行已下载的安装程序 " + c.shown + " 完成安装。") << c.path;
  EXPECT_EQ(commandWord("C:\\plain\\x.exe"), "C:\\plain\\x.exe");
  EXPECT_EQ(commandWord(""), "\"\"");
}

TEST(WindowsOpenURL, RefusesAnythingButWebAddresses) {
  // Each of these the shell would run or hand to some other program; none may reach it.
  const std::string refused[] = {
      "C:/Windows/System32/calc.exe",
      "calc",
      "file:///C:/Windows/System32/calc.exe",
      "ms-settings:",
      "\\\\server\\share\\x.exe",
      "javascript:alert(1)",
      "http:/x",
      "https://example.com/a b",
      "https://example.com/\n",
      "",
  };
  for (const auto& a : refused) {
    auto s = openURL(a);
    ASSERT_FALSE(s) << a;
    EXPECT_NE(s.error().message().find("http"), std::string::npos) << s.error().message();
  }
}

TEST(WindowsConsole, StandardOutputKind) {
  TempDir d;
  // A pipe: usable.
  {
    Child probe(helperProgram("console_probe"), {});
    EXPECT_EQ(probe.readLine(), "usable=1");
  }
  // A disk file: not usable.
  const std::string out = d.sub("out.txt");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE file = CreateFileW(lanwo::testing::widen(out).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    Child probe(helperProgram("console_probe"), {}, 0, file);
    EXPECT_EQ(probe.wait(), 0u);
  }
  CloseHandle(file);
  EXPECT_EQ(lanwo::testing::readFile(out), "usable=0\r\n");  // the C runtime writes text mode
}

TEST(WindowsConsole, EnsureConsoleLeavesRedirectedOutputWhereItWas) {
  // Started without a console (DETACHED_PROCESS, as far as consoles go like a GUI program
  // started from Explorer), standard output a file: ensureConsole gives the process a
  // console, and what it prints still lands in the file, through C and C++ alike.
  TempDir d;
  const std::string out = d.sub("out.txt");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE file = CreateFileW(lanwo::testing::widen(out).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    Child probe(helperProgram("console_probe"), {"ensure"}, DETACHED_PROCESS, file);
    EXPECT_EQ(probe.wait(), 0u);
  }
  CloseHandle(file);
  EXPECT_EQ(lanwo::testing::readFile(out), "usable=0\r\nC++ stdout 中文\r\n");
}

}  // namespace
}  // namespace lanwo::platform

namespace lanwo::platform {
namespace {

BOOL WINAPI ignoreControl(DWORD) { return TRUE; }

TEST(WindowsStopSignals, CtrlBreakAndCtrlCReachTheWaitingProgram) {
  // The child shares this process's console (one is made if there is none); the events go
  // to every process of the console, this one ignoring them.
  if (GetConsoleWindow() == nullptr) AllocConsole();
  SetConsoleCtrlHandler(ignoreControl, TRUE);
  struct Case {
    DWORD event;
    int signal;
  };
  const Case cases[] = {{CTRL_BREAK_EVENT, SIGBREAK}, {CTRL_C_EVENT, SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    Child child(lanwo::testing::helperProgram("stop_wait"), {});
    ASSERT_EQ(child.readLine(), "ready");
    if (!GenerateConsoleCtrlEvent(c.event, 0)) {
      const DWORD e = GetLastError();
      // Wine 8 refuses to raise console events (ERROR_INVALID_ACCESS) in a console without
      // a window of its own.
      if (lanwo::testing::underWine()) GTEST_SKIP() << "Wine cannot raise console control events (error " << e << ")";
      FAIL() << "GenerateConsoleCtrlEvent: error " << e;
    }
    EXPECT_EQ(child.readLine(), "signal " + std::to_string(c.signal));
    EXPECT_EQ(child.wait(), 0u);
  }
}

}  // namespace
}  // namespace lanwo::platform
