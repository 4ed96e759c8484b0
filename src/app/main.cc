#include "app/main.h"


#include <cstdio>
#include <ctime>

#include "app/app.h"
#include "app/desktop_mode.h"
#include "app/diagnostics.h"
#include "app/server.h"
#include "app/version.h"
#include "desktop/window.h"
#include "base/timeutil.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/folder.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/folder_lock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace lanwo::app {

namespace {

std::string currentDir() { return platform::currentFolder(); }

}  // namespace

std::string exeDir() {
  std::string exe = platform::executablePath();
  if (exe.empty()) {
    std::string cwd = currentDir();
    return cwd.empty() ? "." : cwd;
  }
  std::string dir = platform::parentPath(exe);
  std::string last = platform::baseName(dir);
  if (last == "exe" || last == "go-build") {
    std::string cwd = currentDir();
    if (!cwd.empty()) return cwd;
  }
  return dir;
}

void fatal(const std::string& message) {
  // Consoles need no attaching here: standard error is already where the user looks.
  std::fprintf(stderr, "%s\n", message.c_str());
  const LocalParts t = localParts(Time::now().unix());
  std::fprintf(stderr, "%04d/%02d/%02d %02d:%02d:%02d %s\n", t.year, t.month, t.day, t.hour, t.minute, t.second,
               message.c_str());
  std::fflush(stderr);
}

int runMain(int argc, char** argv, batch::Seams seams) {
  std::string program = argc > 0 && argv[0] ? argv[0] : "lanwo";
  std::vector<std::string> args = platform::commandLineArguments(argc, argv);
  Options o;
  std::string complaint;
  const ParseOutcome parsed = parseOptions(args, o, complaint);
  // The command-line modes write to a console: where the system gave the program none (a
  // windowed program started from a terminal), the starter's is taken, or one is made.
  const bool windowMode = parsed == ParseOutcome::Ok && !o.v && o.records.empty() && o.materials.empty() &&
                          o.uploadtest.empty() && !o.selftest && o.devserver.empty();
  if (!windowMode) platform::ensureConsole();
  switch (parsed) {
    case ParseOutcome::Help:
      std::fputs(usageText(program).c_str(), stderr);
      return 0;
    case ParseOutcome::Bad:
      std::fprintf(stderr, "%s\n%s", complaint.c_str(), usageText(program).c_str());
      return 2;
    case ParseOutcome::Ok:
      break;
  }

  if (o.v) {
    std::printf("%s %s\n", kTitle, kVersion);
    return 0;
  }
  // Every mode, the diagnostic ones too, works on the same folders.
  const StartDirs dirs = startDirs(o.workdir, o.data);
  if (!o.records.empty()) return runRecords(dirs, o.records);
  if (!o.materials.empty()) return runMaterials(dirs, o.materials);
  if (!o.uploadtest.empty()) {
    auto comma = o.uploadtest.find(',');
    if (comma == std::string::npos) {
      std::printf("用法: -uploadtest 账号id,视频路径\n");
      return 0;
    }
    return runUploadTest(dirs, o.uploadtest.substr(0, comma), o.uploadtest.substr(comma + 1));
  }

  const auto& [workDir, dataDir] = dirs;
  if (auto st = platform::makeDirs(dataDir); !st) {
    fatal("创建数据目录失败: " + st.error().message());
    return 0;
  }
  if (!o.www.empty()) {
    if (auto i = platform::pathFacts(o.www); !i || i->kind != platform::EntryKind::Folder) {
      fatal("前端目录不存在: " + o.www);
      return 0;
    }
    setFrontendDir(o.www);
  } else if (auto st = checkEmbeddedFrontend(); !st) {
    fatal("内嵌前端资源异常: " + st.error().message());
    return 0;
  }

  // The development server ends on a stop signal (SIGTERM, Ctrl+C) by shutting down in order:
  // its browsers run in process groups of their own and would outlive a program killed where
  // it stands. The signals are blocked before the App starts any thread.
  // (Should that fail, the signals keep their default action and waitStopSignal never returns.)
  if (!o.devserver.empty() && !o.selftest)
    if (!platform::blockStopSignals()) std::fprintf(stderr, "⚠ 停止信号会让程序直接结束，不先收尾\n");

  auto created = App::create(workDir, dataDir, o.mock, std::move(seams));
  if (!created && created.error().is<platform::FolderInUse>()) {
    // Another program runs on this data folder: this one ends at once, having touched nothing,
    // with a failure status. The desktop mode says so in a box too (no console is looked at).
    fatal(created.error().message());
    if (o.devserver.empty() && !o.selftest) desktop::startupBox(kTitle, created.error().message(), desktop::kMbIconError);
    return 1;
  }
  if (!created) {
    fatal("初始化失败: " + created.error().message());
    return 0;
  }
  App& app = **created;
  app.debugArtifacts = o.debug;
  if (o.capture) app.setCaptureDir(platform::joinPath(dataDir, "capture"));

  if (o.selftest) return runSelfTest(app);
  // The daily run (and the report of one missed while the program was closed).
  app.startScheduler();

  if (!o.devserver.empty()) {
    auto srv = serveTCP(app, o.devserver);
    if (!srv) {
      fatal("开发服务器退出: " + srv.error().message());
      return 0;
    }
    // ":PORT" prints as given (with port 0, the port the system chose); an explicit host is
    // shown in place of 127.0.0.1.
    std::string shown = "http://127.0.0.1:" + std::to_string((*srv)->port());
    if (auto hp = parseListenAddr(o.devserver); hp && o.devserver[0] != ':')
      shown = "http://" + hp->first + ":" + std::to_string((*srv)->port());
    std::printf("开发服务器已启动: %s/\n", shown.c_str());
    std::fflush(stdout);
    platform::waitStopSignal();
    // The App first: its end stops every request that waits (a login's browser start, say),
    // so the server's stop, which waits for the requests in flight, ends soon after.
    app.Shutdown();
    (*srv)->stop();
    return 0;
  }

  return runDesktop(app, o.mock);
}

}  // namespace lanwo::app
