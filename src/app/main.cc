#include "app/main.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "app/app.h"
#include "app/desktop_mode.h"
#include "app/diagnostics.h"
#include "app/server.h"
#include "app/version.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace lanwo::app {

namespace fs = std::filesystem;

namespace {

enum class Kind { Switch, Text };

struct OptionDef {
  const char* name;
  Kind kind;
  const char* help;
  bool Options::*flag = nullptr;
  std::string Options::*text = nullptr;
};

// In name order, as the option list prints them.
const OptionDef kOptions[] = {
    {"capture", Kind::Switch, "记录浏览器发出的公众号接口请求到 data/capture（排错用）", &Options::capture, nullptr},
    {"data", Kind::Text, "数据目录（默认 <运行目录>\\data）", nullptr, &Options::data},
    {"debug", Kind::Switch, "视频发布时每步存截图与 HTML 到 data/debug（排查用）", &Options::debug, nullptr},
    {"devserver", Kind::Text, "以纯 HTTP 模式启动（例如 :8899），用浏览器调试界面", nullptr, &Options::devserver},
    {"materials", Kind::Text, "列出素材库视频与状态（排错用）", nullptr, &Options::materials},
    {"mock", Kind::Switch, "使用本地模拟微信服务器（不连真微信，用于演示/自检）", &Options::mock, nullptr},
    {"records", Kind::Text, "打印发表记录标题（排错用）", nullptr, &Options::records},
    {"selftest", Kind::Switch, "运行协议层自检后退出", &Options::selftest, nullptr},
    {"uploadtest", Kind::Text, "协议上传测试：传 账号id,视频路径（排错用）", nullptr, &Options::uploadtest},
    {"v", Kind::Switch, "打印版本号", &Options::v, nullptr},
    {"workdir", Kind::Text, "工作目录（默认 exe 所在目录）", nullptr, &Options::workdir},
    {"www", Kind::Text, "从磁盘目录读取前端资源（开发调试用，改完刷新即可，不必重新编译）", nullptr, &Options::www},
};

const OptionDef* findOption(std::string_view name) {
  for (const auto& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

bool parseBool(std::string_view s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

std::string currentDir() {
  std::error_code ec;
  auto p = fs::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace

ParseOutcome parseOptions(const std::vector<std::string>& args, Options& out, std::string& complaint) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // the first non-option ends the options
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--"
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      complaint = "bad flag syntax: " + a;
      return ParseOutcome::Bad;
    }
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionDef* def = findOption(name);
    if (!def) {
      if (name == "h" || name == "help") return ParseOutcome::Help;
      complaint = "flag provided but not defined: -" + name;
      return ParseOutcome::Bad;
    }
    if (def->kind == Kind::Switch) {
      bool b = true;
      if (value && !parseBool(*value, b)) {
        complaint = fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, name);
        return ParseOutcome::Bad;
      }
      out.*(def->flag) = b;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        complaint = "flag needs an argument: -" + name;
        return ParseOutcome::Bad;
      }
      value = args[++i];
    }
    out.*(def->text) = *value;
  }
  return ParseOutcome::Ok;
}

std::string usageText(const std::string& program) {
  std::string s = "Usage of " + program + ":\n";
  for (const auto& o : kOptions) {
    std::string line = std::string("  -") + o.name;
    if (o.kind == Kind::Text) line += " string";
    // A short name without a type keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    s += line + o.help + "\n";
  }
  return s;
}

std::string exeDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) {
    std::string cwd = currentDir();
    return cwd.empty() ? "." : cwd;
  }
  fs::path dir = exe.parent_path();
  std::string last = dir.filename().string();
  if (last == "exe" || last == "go-build") {
    std::string cwd = currentDir();
    if (!cwd.empty()) return cwd;
  }
  return dir.string();
}

void fatal(const std::string& message) {
  // Consoles need no attaching here: standard error is already where the user looks.
  std::fprintf(stderr, "%s\n", message.c_str());
  time_t now = std::time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  std::fprintf(stderr, "%04d/%02d/%02d %02d:%02d:%02d %s\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
               tm.tm_min, tm.tm_sec, message.c_str());
  std::fflush(stderr);
}

int runMain(int argc, char** argv) {
  std::string program = argc > 0 && argv[0] ? argv[0] : "lanwo";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Options o;
  std::string complaint;
  switch (parseOptions(args, o, complaint)) {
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
  if (!o.records.empty()) return runRecords(o.records);
  if (!o.materials.empty()) return runMaterials(o.materials);
  if (!o.uploadtest.empty()) {
    auto comma = o.uploadtest.find(',');
    if (comma == std::string::npos) {
      std::printf("用法: -uploadtest 账号id,视频路径\n");
      return 0;
    }
    return runUploadTest(o.uploadtest.substr(0, comma), o.uploadtest.substr(comma + 1));
  }

  auto [workDir, dataDir] = startDirs(o.workdir, o.data);
  if (auto st = platform::makeDirs(dataDir); !st) {
    fatal("创建数据目录失败: " + st.error().message());
    return 0;
  }
  if (!o.www.empty()) {
    std::error_code ec;
    if (!fs::is_directory(o.www, ec)) {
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
  if (!o.devserver.empty() && !o.selftest) (void)platform::blockStopSignals();

  auto created = App::create(workDir, dataDir, o.mock);
  if (!created) {
    fatal("初始化失败: " + created.error().message());
    return 0;
  }
  App& app = **created;
  app.debugArtifacts = o.debug;
  if (o.capture) app.setCaptureDir((fs::path(dataDir) / "capture").string());

  if (o.selftest) return runSelfTest(app);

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
    (*srv)->stop();
    app.Shutdown();
    return 0;
  }

  return runDesktop(app, o.mock);
}

}  // namespace lanwo::app
