// The desktop window, message boxes, the runtime check, and showing a file in the file
// manager.
//
// Linux: a GTK window holding a WebKitGTK web view whose requests are answered in-process by
// the program's handler through its own address scheme (no socket, no port).
// Windows: an application window (--app=) of Edge, or of the resolved browser where Edge is
// missing, on a server of ours on 127.0.0.1 and a port chosen at start. Every request must
// carry a secret made at each start (a cookie the window's first address sets); the browser
// is our child (ended with the program) and its DevTools pipe sets the window's size.
//
// Threads: run() must be called on the main thread and runs until the window closes. Every
// request is answered on a worker thread of its own (a handler may wait for minutes).
// resizeWindow and msgBox may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/message.h"

namespace lanwo::desktop {

// The address scheme of the web view's pages: the start page is "lanwo://app/".
inline constexpr const char* kScheme = "lanwo";
inline constexpr const char* kOrigin = "lanwo://app";
// Request bodies above this are refused with 413 before they are read whole.
inline constexpr size_t kMaxBody = 64u << 20;

struct WindowOptions {
  std::string appName;      // the application's name (program class)
  std::string description;  // shown by the desktop where it shows one
  std::string title;
  std::string startPath = "/";
  int width = 1200, height = 840;
  int minWidth = 780, minHeight = 560;
  uint8_t red = 246, green = 247, blue = 250, alpha = 255;  // background before the page paints
  bool devTools = true;     // the web view's inspector (right click, "Inspect Element")
  // Windows: the window's browser profile (its own, made when missing), and the browser to
  // use where Edge is not installed (called at most once per check or run; empty: none).
  std::string profileDir;
  std::function<std::string()> fallbackBrowser;
};

// The runtime check. Linux: a display the window can open on, and the web-view library's
// helper programs installed. Windows: Edge or the fallback browser is present; where neither
// is, the user has been asked (a box offering the download page) before this answers. The
// reason when the window cannot be shown.
Status checkRuntime(const WindowOptions& opts);

// True where the window's page is served over a loopback socket (Windows): the handler given
// to run() then wants the plain HTTP mode's Host and Origin checks as well.
bool servedOverLoopback();

// Opens the window and runs until it is closed; then onClosed runs (still on the main
// thread) and run() waits for every request in flight to end before it returns. Fails when
// the window cannot be shown at all. The handler gets each request as the HTTP server gives
// it (target as sent, path decoded, raw query); in the web view its remoteAddr is "webview".
Status run(const WindowOptions& opts, http::Handler handler, const std::function<void()>& onClosed);

// Sets the open window's size; false when no window is open.
bool resizeWindow(int width, int height);

// Message boxes. Style flags as the Windows message box takes them: buttons in the low
// nibble (0 OK, 4 Yes/No), the icon in the next (0x10 error, 0x30 warning, 0x40 information).
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr unsigned kMbIconInfo = 0x40;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
// A dialog over the window while it runs (the page takes no input until it is answered); the
// button pressed (kIdOk, kIdYes, kIdNo). Closing the window still ends run() at once: a box
// still open goes with the window and answers No (OK for a box with only OK), as does a box
// closed without a button. Without a window (no display, or after it closed) the text goes
// to standard error with the same answer. Blocks the calling thread, never the main loop.
int msgBox(const std::string& title, const std::string& text, unsigned style);

// A box for a failure before the window opens, after which the program ends: shown over no
// window when a display can be opened, with its own short event loop; without a display it
// does nothing (the caller has written the text to standard error). Blocks until the user
// closes it. Main thread only, and only while no window runs.
void startupBox(const std::string& title, const std::string& text, unsigned style);

// Files the page downloads (a link with "download", a Blob it made) are saved in the user's
// downloads folder (G_USER_DIRECTORY_DOWNLOAD, the home folder where none is set), made when
// missing, under a free name: an existing file is never replaced. The page then receives the
// event kDownloadEvent on window, its detail {file, path, error}: the saved file's name and
// path, or error (the cause, empty on success) when it could not be saved.
inline constexpr const char* kDownloadEvent = "lanwo-download";

// The folder downloads go to (see above).
std::string downloadFolder();

// A plain file name for a download: the suggested name's last path element, control bytes
// and separators replaced by "_", no leading dot or space and no trailing space, at most
// kMaxDownloadName bytes (cut at a character boundary, the extension kept); "download" when
// nothing is left.
inline constexpr size_t kMaxDownloadName = 200;
std::string downloadName(const std::string& suggested);

// Claims a free name in dir for a download named suggested: creates the empty file
// "<name>", else "<stem> (1)<ext>", "<stem> (2)<ext>", … (the first that does not exist yet,
// created exclusively, so two downloads never get the same file) and gives its path.
Result<std::string> reserveDownload(const std::string& dir, const std::string& suggested);

// Shows a file in the desktop's file manager, selected (org.freedesktop.FileManager1 over
// the session bus); where no file manager offers that, opens its folder. Does not wait; the
// error when neither could be asked for.
Status showInFolder(const std::string& path);

}  // namespace lanwo::desktop
