// Desktop mode of start-up: the window whose web view the App's handler answers, the
// browser pre-start, the update check and its prompt, and Shutdown when the window closes.
// Also where the program keeps its files when it is installed system-wide.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "desktop/window.h"
#include "http/message.h"
#include "update/update.h"

namespace lanwo::app {

class App;

// Runs the desktop window until it is closed; answers the process exit status. A window that
// cannot be shown ends through fatal with "界面启动失败: ", the cause and the hint line.
int runDesktop(App& app, bool mock);

// The hint after "界面启动失败: " and its cause.
inline constexpr const char* kDesktopHint =
    "\n提示：如果这台机器没有图形桌面，或没装 WebKitGTK（libwebkit2gtk-4.1-0），请用 -devserver :8899 以网页模式运行。";

// The background look for a newer release (one per start, desktop mode only): waits a few
// seconds, fetches the index, and calls onUpdate on that same thread when a newer version is
// named. The thread ends with the App.
void checkUpdateAsync(App& app, const update::Config& cfg,
                      std::function<void(const update::Changelog&, const Ctx&)> onUpdate);

// Asks whether to download the newer release; downloads it into <data>/updates, tells the
// user where it is and how to install it, and shows it in the file manager.
void promptUpdate(App& app, const update::Config& cfg, const update::Changelog& cl, const Ctx& ctx);

// The working and data folders of a start. Without -workdir: the executable's folder, except
// for a program installed system-wide (its folder below /usr, or not writable), which keeps
// everything in $XDG_DATA_HOME/lanwo (default ~/.local/share/lanwo) as both. -data always
// names the data folder.
struct StartDirs {
  std::string workDir;
  std::string dataDir;
};
StartDirs startDirs(const std::string& workdirOption, const std::string& dataOption);
// The per-user folder of an installed program.
std::string userDataDir();
// True when the executable's folder is one the program must not write to.
bool installedSystemWide(const std::string& exeFolder);

}  // namespace lanwo::app
