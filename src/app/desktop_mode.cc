#include "app/desktop_mode.h"


#include <cstdlib>

#include <fmt/format.h>

#include "app/app.h"
#include "app/main.h"
#include "app/server.h"
#include "app/version.h"
#include "base/text.h"
#include "desktop/notify.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace lanwo::app {

namespace {

std::string exePath() { return platform::executablePath(); }

// Where a downloaded release goes: a folder of its own in the data folder (made by the
// download), so that a name from the release index can meet neither the program's files nor
// the stored data. Absolute, since the user is told the path to install it from.
std::string updateFolder(App& app) { return platform::absolutePath(app.dataDir + "/updates"); }

}  // namespace

void checkUpdateAsync(App& app, const update::Config& cfg,
                      std::function<void(const update::Changelog&, const Ctx&)> onUpdate) {
  // The prompt and the download stay on this thread: it blocks only itself, and like every
  // background thread of the App it ends (cancelled) before the App goes.
  app.runInBackground(std::chrono::hours(24), [cfg, onUpdate = std::move(onUpdate)](const Ctx& ctx) {
    update::checkUpdate(ctx, cfg, update::kCheckDelay, [&](const update::Changelog& cl) { onUpdate(cl, ctx); });
  });
}

void promptUpdate(App& app, const update::Config& cfg, const update::Changelog& cl, const Ctx& ctx) {
  int answer = desktop::msgBox("发现新版本", update::promptText(cl), desktop::kMbYesNo | desktop::kMbIconWarning);
  if (answer != desktop::kIdYes) return;
  update::DownloadOptions o;
  o.exePath = exePath();
  o.targetDir = updateFolder(app);
  int lastTenth = -1;
  o.progress = [&](int64_t done, int64_t total) {
    if (total <= 0) return;
    int tenth = static_cast<int>(done * 10 / total);
    if (tenth == lastTenth) return;
    lastTenth = tenth;
    app.logf("下载新版本 {}%", tenth * 10);
  };
  auto saved = update::DownloadUpdate(ctx, cfg, o, cl.DownloadURL, cl.LatestVersion);
  if (!saved) {
    desktop::msgBox("下载失败",
                    "更新包下载失败：" + update::UserError(saved.error().message(), cfg) + "；可到购买页面手动下载最新版。",
                    desktop::kMbIconError);
    return;
  }
  desktop::msgBox("下载完成", update::downloadedText(*saved), desktop::kMbIconInfo);
  if (auto shown = desktop::showInFolder(*saved); !shown) app.logf("打开下载所在的文件夹失败：{}", shown.error().message());
}

int runDesktop(App& app, bool mock) {
  desktop::WindowOptions wo;
  wo.appName = kTitle;
  wo.description = "微信公众号多账号图文上传工具";
  wo.title = kTitle;
  wo.startPath = "/";
  wo.width = 1200;
  wo.height = 840;
  wo.minWidth = 780;
  wo.minHeight = 560;
  wo.red = 246;
  wo.green = 247;
  wo.blue = 250;
  wo.alpha = 255;
  wo.devTools = true;
  // Where the window is a browser of its own (Windows), its profile lives in the data folder
  // (never served under /files/), and the browser the resolver finds stands in for a missing
  // Edge.
  wo.profileDir = platform::absolutePath(app.dataDir + "/" + kWindowProfileDir);
  wo.fallbackBrowser = [&app]() -> std::string {
    auto [ctx, cancel] = Context::withTimeout(app.closing(), std::chrono::minutes(30));
    auto exe = app.EnsureBrowser(ctx);
    cancel();
    return exe ? *exe : std::string();
  };
  if (auto st = desktop::checkRuntime(wo); !st) {
    fatal("界面启动失败: " + st.error().message() + kDesktopHint);
    return 0;
  }
  http::Handler handler = Handler(app);
  // A page served over a loopback socket gets the plain HTTP mode's checks too: a web site
  // open in another browser must not reach it (the window's own secret comes on top).
  if (desktop::servedOverLoopback()) handler = guardLocal(std::move(handler), "127.0.0.1");

  // Alerts reach the desktop's notifications too (the page's own stand in where there are none).
  if (desktop::notificationsOffered()) app.useDesktopNotifications();

  // The browser is found or downloaded while the user looks at the window.
  // Its failure is logged by the provisioner and shown in the browser status.
  if (!mock) app.runInBackground(std::chrono::minutes(30), [&app](const Ctx& ctx) { (void)app.EnsureBrowser(ctx); });
  // One look for a newer release; its prompt and download stay on that thread.
  update::Config cfg = update::defaultConfig(kVersion);
  checkUpdateAsync(app, cfg, [&app, cfg](const update::Changelog& cl, const Ctx& ctx) { promptUpdate(app, cfg, cl, ctx); });

  auto st = desktop::run(wo, std::move(handler), [&app] { app.Shutdown(); });
  if (!st) fatal("界面启动失败: " + st.error().message() + kDesktopHint);
  return 0;
}

std::string userDataDir() { return platform::joinPath(platform::userDataHome(), "lanwo"); }

bool installedSystemWide(const std::string& exeFolder) {
  return platform::isSystemProgramFolder(exeFolder) || !platform::folderWritable(exeFolder);
}

StartDirs startDirs(const std::string& workdirOption, const std::string& dataOption) {
  StartDirs d;
  if (!workdirOption.empty()) {
    d.workDir = workdirOption;
  } else {
    d.workDir = exeDir();
    if (installedSystemWide(d.workDir)) {
      d.workDir = userDataDir();
      d.dataDir = dataOption.empty() ? d.workDir : dataOption;
      return d;
    }
  }
  d.dataDir = dataOption.empty() ? platform::joinPath(d.workDir, "data") : dataOption;
  return d;
}

}  // namespace lanwo::app
