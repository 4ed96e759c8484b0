// The program in desktop mode, started as a child on the test's display: its window, seen
// from outside through X, a page that talks to the in-process handler through the window's
// own address scheme, the window-size endpoint, and Shutdown when the window is closed.
#include <dirent.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/json.h"
#include "desktop/window.h"
#include "base/text.h"
#include "http/server.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/wait.h"

// Xlib last: its macros (None, Status, Bool) would rename names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef None
#undef Bool

namespace lanwo {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::waitUntil;
using testing::writeFile;

const char* kTitle = "岚沃公众号上传";
const std::string kProgram = std::string(LANWO_BINARY_DIR) + "/lanwo";

// The page the window loads: it reports what the handler answered by saving it as a setting
// (a request with a body), waits for a file of the data folder (a file answer) and asks for
// the window size written in it.
const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>probe</title>
<style>html,body{margin:0;height:100%;background:#1e7f4f;color:#fff;font:28px sans-serif}</style></head>
<body><p id="m">desktop probe</p><script>
async function call(method, path, body) {
  const init = {method};
  if (body !== undefined) { init.body = JSON.stringify(body); init.headers = {'Content-Type': 'application/json'}; }
  const r = await fetch(path, init);
  return [r.status, await r.text()];
}
function err(t) { try { return JSON.parse(t).error; } catch (e) { return 'bad:' + t; } }
async function report(parts) { return call('POST', '/api/settings', {downloadUrl: parts.join(';')}); }
(async () => {
  const out = [];
  try {
    const [s1, state] = await call('GET', '/api/state');
    out.push('state=' + s1 + ':' + JSON.parse(state).version);
    const [s2, probe] = await call('GET', '/probe.txt');
    out.push('file=' + s2 + ':' + probe.trim());
    const [s3, b3] = await call('POST', '/api/window/size', {w: 599, h: 800});
    out.push('bounds=' + s3 + ':' + err(b3));
    const [s4, b4] = await call('POST', '/api/settings', {downloadUrl: 'x'.repeat(300000)});
    out.push('long=' + s4 + ':' + err(b4));
    await report(out);
    for (;;) {
      const [s, t] = await call('GET', '/files/go.txt');
      if (s === 200) {
        const [w, h] = t.trim().split('x').map(Number);
        const [s6, b6] = await call('POST', '/api/window/size', {w, h});
        out.push('resize=' + s6 + ':' + b6.trim());
        const [s5] = await call('POST', '/api/login/start');
        out.push('login=' + s5);
        await report(out);
        return;
      }
      await new Promise(r => setTimeout(r, 100));
    }
  } catch (e) {
    out.push('exception=' + e);
    await report(out);
  }
})();
</script></body></html>
)";

// The test's own connection to the display.
class X {
 public:
  explicit X(const std::string& name) : d_(XOpenDisplay(name.c_str())) {
    // Windows come and go between listing them and asking about them: such errors are
    // answers ("no such window"), not reasons to end the test program.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  }
  ~X() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // The top-level window titled title (a viewable one), or 0.
  Window find(const std::string& title) {
    Window root = DefaultRootWindow(d_), parent = 0, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(d_, root, &root, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i)
      if (name(kids[i]) == title && viewable(kids[i])) found = kids[i];
    if (kids) XFree(kids);
    return found;
  }
  std::string name(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d_, "UTF8_STRING", False), &type, &format, &items, &after, &data) == Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    return out;
  }
  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }
  std::pair<int, int> size(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a)) return {0, 0};
    return {a.width, a.height};
  }
  // The window's pixels as a PNG file; the colour at (x, y) as 0xRRGGBB (-1 on failure).
  long screenshot(Window w, const std::string& png, int x, int y) {
    auto [wd, ht] = size(w);
    // Read from the screen (the root window) where the window lies: the web view draws into
    // windows of its own below the top-level one.
    Window root = DefaultRootWindow(d_), child = 0;
    int rx = 0, ry = 0;
    XTranslateCoordinates(d_, w, root, 0, 0, &rx, &ry, &child);
    XImage* img = XGetImage(d_, root, rx, ry, wd, ht, AllPlanes, ZPixmap);
    if (!img) return -1;
    std::vector<guchar> rgb(static_cast<size_t>(wd) * ht * 3);
    for (int j = 0; j < ht; ++j)
      for (int i = 0; i < wd; ++i) {
        unsigned long p = XGetPixel(img, i, j);
        guchar* o = &rgb[(static_cast<size_t>(j) * wd + i) * 3];
        o[0] = (p & img->red_mask) >> 16;
        o[1] = (p & img->green_mask) >> 8;
        o[2] = p & img->blue_mask;
      }
    long at = static_cast<long>(XGetPixel(img, x, y) & 0xFFFFFF);
    XDestroyImage(img);
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, wd, ht, wd * 3, nullptr, nullptr);
    gdk_pixbuf_save(pb, png.c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
    return at;
  }
  // What a window manager sends when the user clicks the close button.
  void close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &ev);
    XFlush(d_);
  }

 private:
  Display* d_;
};

// A display of the test's own (Xvfb picks a free number), so that windows of tests running
// at the same time on the shared display cannot cover ours in the screenshots.
class OwnDisplay {
 public:
  OwnDisplay() {
    if (platform::findInPath("Xvfb").empty()) return;
    auto pipe = platform::makePipe();
    if (!pipe) return;
    platform::SpawnOptions o;
    o.argv = {"Xvfb", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-displayfd", "3"};
    o.fds = {{pipe->second.get(), 3}};
    o.stderrFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto p = platform::Process::spawn(o);
    ::close(o.stderrFd);
    pipe->second.reset();
    if (!p) return;
    proc_ = std::move(*p);
    std::string num;
    char c;
    while (::read(pipe->first.get(), &c, 1) == 1 && c != '\n') num += c;
    if (!num.empty()) name_ = ":" + num;
  }
  ~OwnDisplay() {
    if (proc_.running()) proc_.terminate(std::chrono::seconds(5));
  }
  // ":N", or the inherited DISPLAY when no Xvfb could be started; empty without either.
  std::string name() const {
    if (!name_.empty()) return name_;
    const char* d = std::getenv("DISPLAY");
    return d ? d : "";
  }

 private:
  platform::Process proc_;
  std::string name_;
};

// Processes whose command line mentions text (the browsers started on a data folder).
std::vector<int> processesMentioning(const std::string& text) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string pid = e.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    std::string cmd = readFile(e.path().string() + "/cmdline");
    if (contains(cmd, text) && !contains(readFile(e.path().string() + "/stat"), ") Z ")) out.push_back(std::stoi(pid));
  }
  return out;
}

std::string savedSetting(const std::string& dataDir) {
  auto v = parseJSON(readFile(dataDir + "/store.json"));
  if (!v || !v->contains("settings")) return "";
  return (*v)["settings"].value("downloadUrl", "");
}

constexpr const char* kNewerRelease = R"({"version":"2.8.0","url":"http://127.0.0.1:9/dl/lanwo-2.8.0.bin","notes":"新功能"})";

// A local server standing in for the release service (its index is index) and the console's
// login page.
struct Local {
  std::mutex mu;
  std::vector<std::string> paths;
  std::unique_ptr<http::Server> srv;
  explicit Local(std::string index = kNewerRelease) {
    auto s = http::Server::create({}, [this, index](const http::Request& r) {
      {
        std::lock_guard lk(mu);
        paths.push_back(r.path);
      }
      if (r.path == "/lanwo/index.json") return http::Response::text(200, index, "application/json");
      return http::Response::text(200, "<html><body>login</body></html>", "text/html");
    });
    if (!s) throw std::runtime_error(s.error().message());
    srv = std::move(*s);
  }
  bool saw(const std::string& p) {
    std::lock_guard lk(mu);
    return std::find(paths.begin(), paths.end(), p) != paths.end();
  }
};

// The program in desktop mode with its mock platform, the data folder tmp/data and the page
// from tmp/www; env is added to its environment (DISPLAY and the sanitizer's options are
// given), and its standard error goes to tmp/stderr.txt.
Result<platform::Process> startWindowed(const TempDir& tmp, const std::string& display, std::vector<std::string> env) {
  platform::SpawnOptions o;
  o.argv = {kProgram, "-mock", "-workdir", tmp.path(), "-data", tmp / "data", "-www", tmp / "www"};
  o.extraEnv = {"DISPLAY=" + display, "ASAN_OPTIONS=detect_leaks=0"};
  o.extraEnv.insert(o.extraEnv.end(), env.begin(), env.end());
  int errFd = ::open((tmp / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  o.stderrFd = errFd;
  auto proc = platform::Process::spawn(o);
  ::close(errFd);
  return proc;
}

TEST(DesktopWindow, PageTalksToTheHandlerInProcessAndClosingShutsDown) {
  OwnDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "needs Xvfb or a display";
  X x(display.name());
  ASSERT_TRUE(x.ok());
  ASSERT_FALSE(x.find(kTitle)) << "another window with the title is open";
  TempDir tmp;
  std::string data = tmp / "data";
  writeFile(tmp / "www/index.html", kPage);
  writeFile(tmp / "www/probe.txt", "file-answer-42\n");
  Local local;

  auto proc = startWindowed(tmp, display.name(),
                            {"LANWO_UPDATE_BASE=" + local.srv->baseURL(), "LANWO_CONSOLE_ORIGIN=" + local.srv->baseURL()});
  ASSERT_TRUE(proc) << proc.error().message();

  Window w = 0;
  ASSERT_TRUE(waitUntil([&] { return (w = x.find(kTitle)) != 0 || !proc->running(); }, std::chrono::seconds(60)))
      << readFile(tmp / "stderr.txt");
  ASSERT_NE(w, 0u) << readFile(tmp / "stderr.txt");
  EXPECT_EQ(x.size(w), std::make_pair(1200, 840));

  // Every answer came from the handler inside the program: there is no socket to reach.
  ASSERT_TRUE(waitUntil([&] { return contains(savedSetting(data), "long="); }, std::chrono::seconds(60)))
      << savedSetting(data) << "\n" << readFile(tmp / "stderr.txt");
  EXPECT_EQ(savedSetting(data),
            "state=200:2.7.0;file=200:file-answer-42;bounds=400:尺寸超出范围;"
            "long=400:参数格式错误: downloadUrl 过长（最多 4096 字节）");

  std::string shot = std::string(LANWO_BINARY_DIR) + "/desktop_window.png";
  // The page's background at the window's lower middle, once the web view has put its first
  // frame on the screen.
  long colour = -1;
  EXPECT_TRUE(waitUntil([&] { return (colour = x.screenshot(w, shot, 600, 700)) == 0x1e7f4f; }, std::chrono::seconds(30)))
      << std::hex << colour << "; see " << shot;

  writeFile(data + "/go.txt", "1000x700\n");
  EXPECT_TRUE(waitUntil([&] { return x.size(w) == std::make_pair(1000, 700); }, std::chrono::seconds(30)))
      << x.size(w).first << "x" << x.size(w).second;
  EXPECT_TRUE(waitUntil([&] { return contains(savedSetting(data), ";resize="); }, std::chrono::seconds(60)));
  EXPECT_TRUE(endsWith(savedSetting(data), ";resize=200:{\"ok\":true};login=200")) << savedSetting(data);

  // The login browser runs on its profile below the data folder.
  EXPECT_TRUE(waitUntil([&] { return !processesMentioning(data + "/profiles").empty(); }, std::chrono::seconds(60)));

  // The update check ran (once the window was up) against the replaced service address, and
  // its prompt is a dialog over the window; closing it answers No: nothing is downloaded.
  EXPECT_TRUE(waitUntil([&] { return local.saw("/lanwo/index.json"); }, std::chrono::seconds(30)));
  Window prompt = 0;
  EXPECT_TRUE(waitUntil([&] { return (prompt = x.find("发现新版本")) != 0; }, std::chrono::seconds(30)));
  if (prompt) {
    x.close(prompt);
    EXPECT_TRUE(waitUntil([&] { return x.find("发现新版本") == 0; }, std::chrono::seconds(30)));
  }

  // Only Shutdown writes the store now that nothing changes: the file comes back from it.
  ASSERT_TRUE(contains(savedSetting(data), "login=200"));
  fs::remove(data + "/store.json");
  x.close(w);
  ASSERT_TRUE(proc->waitUntil(Clock::now() + std::chrono::seconds(60))) << "the program did not end after its window closed";
  EXPECT_EQ(proc->exitCode(), 0) << readFile(tmp / "stderr.txt");
  EXPECT_TRUE(waitUntil([&] { return processesMentioning(data + "/profiles").empty(); }, std::chrono::seconds(10)))
      << "a browser outlived the program";
  EXPECT_TRUE(contains(savedSetting(data), "login=200")) << "Shutdown saved the store";
  EXPECT_EQ(x.find(kTitle), 0u);
}

// Closing the main window ends the program at once, also while the update prompt (a message
// box over the window) waits for its answer: the prompt goes with the window, counts as No
// (nothing is downloaded), and the program runs its Shutdown.
TEST(DesktopWindow, ClosingTheWindowEndsTheProgramWhateverDialogIsOpen) {
  OwnDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "needs Xvfb or a display";
  X x(display.name());
  ASSERT_TRUE(x.ok());
  struct Case {
    const char* name;
    std::string index;  // what the release service answers
    bool prompt;        // the update prompt opens
  };
  const Case cases[] = {
      {"update prompt open", kNewerRelease, true},
      {"no dialog", R"({"version":"2.7.0"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(x.find(kTitle)) << "another window with the title is open";
    TempDir tmp;
    std::string data = tmp / "data";
    writeFile(tmp / "www/index.html", "<!doctype html><meta charset=utf-8><title>p</title><p>page</p>");
    Local local(c.index);
    auto proc = startWindowed(tmp, display.name(), {"LANWO_UPDATE_BASE=" + local.srv->baseURL()});
    ASSERT_TRUE(proc) << proc.error().message();

    Window w = 0;
    ASSERT_TRUE(waitUntil([&] { return (w = x.find(kTitle)) != 0 || !proc->running(); }, std::chrono::seconds(60)))
        << readFile(tmp / "stderr.txt");
    ASSERT_NE(w, 0u) << readFile(tmp / "stderr.txt");
    ASSERT_TRUE(waitUntil([&] { return local.saw("/lanwo/index.json"); }, std::chrono::seconds(60)));
    if (c.prompt) {
      ASSERT_TRUE(waitUntil([&] { return x.find("发现新版本") != 0; }, std::chrono::seconds(30)));
    }
    // Shutdown saves the store: nothing else writes it here, so the file comes from it.
    fs::remove(data + "/store.json");

    x.close(w);
    bool ended = proc->waitUntil(Clock::now() + std::chrono::seconds(60));
    EXPECT_TRUE(ended) << "the program did not end after its window closed\n" << readFile(tmp / "stderr.txt");
    if (!ended) continue;  // the process is killed when proc goes
    EXPECT_EQ(proc->exitCode(), 0) << readFile(tmp / "stderr.txt");
    EXPECT_EQ(x.find(kTitle), 0u);
    EXPECT_EQ(x.find("发现新版本"), 0u);
    EXPECT_TRUE(fs::exists(data + "/store.json")) << "Shutdown saved the store";
    EXPECT_FALSE(fs::exists(data + "/updates")) << "a prompt closed with the window downloads nothing";
  }
}

// The page of the download test: saves three Blobs it made, one after the other (each once
// the window told it the previous one was saved), the first two under the same name, and
// reports what it was told for each.
const char* kDownloadPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>downloads</title></head>
<body><p>downloads</p><script>
const files = [
  ['x.csv', '\ufeff标题,公众号\r\n"第一条","号一"\r\n'],
  ['x.csv', '\ufeff标题,公众号\r\n"第二条","号二"\r\n'],
  ['报表 "引号" \'单\' <b>&amp;\\.csv', 'third'],
];
const told = [];
function save(i) {
  const a = document.createElement('a');
  a.download = files[i][0];
  a.href = URL.createObjectURL(new Blob([files[i][1]], {type: 'text/csv;charset=utf-8'}));
  document.body.appendChild(a);
  a.click();
  a.remove();
}
window.addEventListener('lanwo-download', async (e) => {
  const d = e.detail;
  told.push([d.file, d.path, d.error].join('|'));
  await fetch('/api/settings', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                body: JSON.stringify({downloadUrl: told.join('#')})});
  if (told.length < files.length) save(told.length);
});
save(0);
</script></body></html>
)";

// Files the page makes land in the user's downloads folder (made when missing; the home
// folder where none is set or it cannot be made), never over a file already there, and the page is told each
// saved file's name and path. The program runs as a child with a home of its own: GLib reads
// the user's folders once per process.
TEST(DesktopWindow, PageDownloadsLandInTheDownloadsFolderUnderFreeNames) {
  OwnDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "needs Xvfb or a display";
  struct Case {
    const char* name;
    std::string userDirs;  // the user's folder settings ("" none)
    std::string folder;    // where the files go, below the home folder ("" the home folder)
    std::string before;    // a file already there by the first download's name ("" none)
    std::vector<std::string> want;  // the names the three downloads get
    std::string blocker = "";       // a file in the home folder in the way of the downloads folder
  };
  // (WebKit itself puts "_" for the quotes and angle brackets of a suggested name.)
  const std::string third = "报表 _引号_ '单' _b_&amp;_.csv";
  const Case cases[] = {
      {"downloads folder set, missing", "XDG_DOWNLOAD_DIR=\"$HOME/下载 文件\"\n", "下载 文件", "",
       {"x.csv", "x (1).csv", third}},
      {"no downloads folder set", "", "", "x.csv", {"x (1).csv", "x (2).csv", third}},
      {"downloads folder cannot be made", "XDG_DOWNLOAD_DIR=\"$HOME/blocked/下载\"\n", "", "", {"x.csv", "x (1).csv", third},
       "blocked"},
  };
  const std::string contents[] = {"\xEF\xBB\xBF标题,公众号\r\n\"第一条\",\"号一\"\r\n",
                                  "\xEF\xBB\xBF标题,公众号\r\n\"第二条\",\"号二\"\r\n", "third"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string home = tmp / "home", data = tmp / "data";
    const std::string folder = c.folder.empty() ? home : home + "/" + c.folder;
    fs::create_directories(home);
    if (!c.userDirs.empty()) writeFile(home + "/.config/user-dirs.dirs", c.userDirs);
    if (!c.before.empty()) writeFile(folder + "/" + c.before, "older file");
    if (!c.blocker.empty()) writeFile(home + "/" + c.blocker, "in the way");
    writeFile(tmp / "www/index.html", kDownloadPage);

    auto proc = startWindowed(tmp, display.name(), {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "LANWO_UPDATE_BASE="});
    ASSERT_TRUE(proc) << proc.error().message();

    std::vector<std::string> told;
    ASSERT_TRUE(waitUntil([&] { return (told = split(savedSetting(data), "#")).size() == 3 || !proc->running(); },
                          std::chrono::seconds(90)))
        << savedSetting(data) << "\n" << readFile(tmp / "stderr.txt");
    ASSERT_EQ(told.size(), 3u) << savedSetting(data) << "\n" << readFile(tmp / "stderr.txt");
    for (size_t i = 0; i < 3; ++i) {
      const std::string path = folder + "/" + c.want[i];
      EXPECT_EQ(told[i], c.want[i] + "|" + path + "|") << i;
      EXPECT_EQ(readFile(path), contents[i]) << path;
    }
    if (!c.before.empty()) {
      EXPECT_EQ(readFile(folder + "/" + c.before), "older file") << "a file already there stays as it was";
    }
    // Nothing else was left there (no part files, no empty claims).
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = c.want;
    if (!c.before.empty()) want.push_back(c.before);
    if (!c.blocker.empty()) want.push_back(c.blocker);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);

    Window w = 0;
    X x(display.name());
    ASSERT_TRUE(waitUntil([&] { return (w = x.find(kTitle)) != 0; }, std::chrono::seconds(30)));
    x.close(w);
    ASSERT_TRUE(proc->waitUntil(Clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(proc->exitCode(), 0) << readFile(tmp / "stderr.txt");
  }
}

// The names a download gets in a folder, made there: a plain name, never an existing file.
TEST(DesktopDownloads, FreeNamesInTheFolder) {
  struct Case {
    const char* name;
    std::string suggested;
    std::vector<std::string> existing;  // files already there
    std::string want;
  };
  const std::string longStem(300, 'a');
  std::string longChinese;
  for (int i = 0; i < 100; ++i) longChinese += "数";  // 300 bytes
  const Case cases[] = {
      {"plain", "report.csv", {}, "report.csv"},
      {"taken", "report.csv", {"report.csv"}, "report (1).csv"},
      {"taken twice", "report.csv", {"report.csv", "report (1).csv"}, "report (2).csv"},
      {"gap", "report.csv", {"report.csv", "report (2).csv"}, "report (1).csv"},
      {"no extension", "README", {"README"}, "README (1)"},
      {"two dots", "a.tar.gz", {"a.tar.gz"}, "a.tar (1).gz"},
      {"path", "../../etc/passwd", {}, "passwd"},
      {"backslashes", "..\\..\\x.csv", {}, "_.._x.csv"},
      {"hidden", ".bashrc", {}, "bashrc"},
      {"only dots", "..", {}, "download"},
      {"empty", "", {"download"}, "download (1)"},
      {"control bytes", "a\nb\tc\x7f.csv", {}, "a_b_c_.csv"},
      {"spaces", "  表 格 .csv  ", {}, "表 格 .csv"},
      {"long", longStem + ".csv", {}, std::string(196, 'a') + ".csv"},
      {"long, characters kept whole", longChinese + ".csv", {}, longChinese.substr(0, 195) + ".csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& e : c.existing) writeFile(dir / e, "existing " + e);
    auto got = desktop::reserveDownload(dir.path(), c.suggested);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, dir / c.want);
    EXPECT_TRUE(fs::is_regular_file(*got));
    EXPECT_EQ(fs::file_size(*got), 0u) << "claimed empty, to be written by the download";
    for (const auto& e : c.existing) EXPECT_EQ(readFile(dir / e), "existing " + e) << e;
  }
  // A folder that cannot be written to fails with the cause.
  auto got = desktop::reserveDownload("/proc/no-such-folder", "x.csv");
  ASSERT_FALSE(got);
  EXPECT_TRUE(startsWith(got.error().message(), "无法创建文件 /proc/no-such-folder/x.csv：")) << got.error().message();
}

// The window's own calls, in this process: message boxes over the running window, and
// without one.
// The display of the in-process window tests, kept until the process ends: GTK connects to
// it once per process and stays connected after the window closed.
OwnDisplay& shellDisplay() {
  static OwnDisplay display;
  return display;
}

TEST(DesktopShell, MessageBoxesAndResizeOnTheRunningWindow) {
  OwnDisplay& display = shellDisplay();
  if (display.name().empty()) GTEST_SKIP() << "needs Xvfb or a display";
  // GTK opens the display named here when the window starts (once per process).
  ::setenv("DISPLAY", display.name().c_str(), 1);
  EXPECT_EQ(desktop::msgBox("t", "no window", desktop::kMbYesNo | desktop::kMbIconWarning), desktop::kIdNo);
  EXPECT_EQ(desktop::msgBox("t", "no window", desktop::kMbIconInfo), desktop::kIdOk);
  EXPECT_FALSE(desktop::resizeWindow(800, 600));

  X x(display.name());
  ASSERT_TRUE(x.ok());
  TempDir tmp;
  writeFile(tmp / "file.bin", "0123456789abcdef");
  std::atomic<int> answer{-1};
  std::mutex mu;
  std::string report;  // guarded by mu
  std::thread helper([&] {
    Window w = 0;
    waitUntil([&] { return (w = x.find("shell test")) != 0; }, std::chrono::seconds(60));
    waitUntil([&] {
      std::lock_guard lk(mu);
      return !report.empty();
    }, std::chrono::seconds(60));
    std::thread box([&] { answer = desktop::msgBox("问题", "继续吗？", desktop::kMbYesNo | desktop::kMbIconWarning); });
    Window dlg = 0;
    if (waitUntil([&] { return (dlg = x.find("问题")) != 0; }, std::chrono::seconds(30))) x.close(dlg);
    box.join();
    desktop::resizeWindow(900, 650);
    waitUntil([&] { return x.size(w) == std::make_pair(900, 650); }, std::chrono::seconds(30));
    if (w) x.close(w);
  });
  desktop::WindowOptions o;
  o.title = "shell test";
  bool closed = false;
  auto st = desktop::run(
      o,
      [&](const http::Request& r) {
        http::Response resp;
        if (r.target == "/stream") {  // streamed, length unknown
          resp.reader = [](uint64_t pos, char* buf, size_t max) -> long {
            if (pos >= 300000) return 0;
            size_t n = std::min<size_t>({max, 7000, 300000 - pos});
            for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>('a' + (pos + i) % 26);
            return static_cast<long>(n);
          };
        } else if (r.target == "/file") {  // a range of a file
          resp.fd = ::open((tmp / "file.bin").c_str(), O_RDONLY | O_CLOEXEC);
          resp.fdOffset = 3;
          resp.fdLength = 5;
          resp.headers.set("Content-Type", "text/plain");
        } else if (r.path == "/report x") {  // the request as the HTTP server gives it
          std::lock_guard lk(mu);
          report = r.method + " " + r.rawQuery + " " + r.query("y") + " " + r.remoteAddr + " " + r.body;
          resp.status = 204;
        } else {
          resp.headers.set("Content-Type", "text/html; charset=utf-8");
          resp.body = R"(<script>(async () => {
            const s = await (await fetch('/stream')).text();
            let ok = s.length === 300000;
            for (let i = 0; i < s.length; i += 9973) ok = ok && s.charCodeAt(i) === 97 + i % 26;
            const f = await (await fetch('/file')).text();
            await fetch('/re%70ort%20x?x=1&y=%2F', {method: 'PUT', body: 'stream=' + s.length + ':' + ok + ';file=' + f + ';' + 'y'.repeat(200000)});
          })();</script>)";
        }
        return resp;
      },
      [&] { closed = true; });
  helper.join();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(closed);
  EXPECT_EQ(answer.load(), desktop::kIdNo) << "a closed dialog answers No";
  EXPECT_EQ(report, "PUT x=1&y=%2F / webview stream=300000:true;file=34567;" + std::string(200000, 'y'));
  EXPECT_EQ(x.find("shell test"), 0u);
  EXPECT_FALSE(desktop::resizeWindow(800, 600));
}

// Whether the content of the in-process window titled title takes input, asked on the main
// loop; empty when there is no such window.
std::optional<bool> contentSensitive(const std::string& title) {
  struct Ask {
    std::string title;
    std::promise<std::optional<bool>> answer;
  } ask{title, {}};
  auto fut = ask.answer.get_future();
  g_idle_add(
      [](gpointer d) -> gboolean {
        auto* a = static_cast<Ask*>(d);
        std::optional<bool> out;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next) {
          const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
          GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
          if (t && a->title == t && child) out = gtk_widget_is_sensitive(child);
        }
        g_list_free(all);
        a->answer.set_value(out);
        return G_SOURCE_REMOVE;
      },
      &ask);
  return fut.get();
}

// Message boxes over the in-process window: the page takes no input while one is shown and
// takes it again once it is answered; closing the window while boxes are open ends run() at
// once, each box answering as if dismissed (No, OK for an OK box).
TEST(DesktopShell, ClosingTheWindowEndsRunWhateverBoxesAreOpen) {
  OwnDisplay& display = shellDisplay();
  if (display.name().empty()) GTEST_SKIP() << "needs Xvfb or a display";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  X x(display.name());
  ASSERT_TRUE(x.ok());
  const std::string title = "shell close test";
  std::atomic<bool> returned{false};
  std::mutex mu;
  std::vector<std::string> seen;  // guarded by mu: what the helper saw, in order
  auto note = [&](const std::string& s) {
    std::lock_guard lk(mu);
    seen.push_back(s);
  };
  auto sensitivity = [&](const char* when) {
    auto s = contentSensitive(title);
    note(std::string(when) + "=" + (s ? (*s ? "input" : "no input") : "no window"));
  };
  std::atomic<int> first{-1}, yesNo{-1}, ok{-1};
  std::thread helper([&] {
    Window w = 0;
    if (!waitUntil([&] { return (w = x.find(title)) != 0; }, std::chrono::seconds(60))) {
      note("no window");
      return;
    }
    sensitivity("before");
    // One box, answered by closing it: the page takes input again.
    std::thread one([&] { first = desktop::msgBox("问题一", "继续吗？", desktop::kMbYesNo | desktop::kMbIconWarning); });
    Window dlg = 0;
    if (waitUntil([&] { return (dlg = x.find("问题一")) != 0; }, std::chrono::seconds(30))) sensitivity("one box");
    if (dlg) x.close(dlg);
    one.join();
    waitUntil([&] { return contentSensitive(title) == std::optional<bool>(true); }, std::chrono::seconds(30));
    sensitivity("answered");

    // Two boxes open, then the window is closed.
    std::thread a([&] { yesNo = desktop::msgBox("问题二", "继续吗？", desktop::kMbYesNo | desktop::kMbIconWarning); });
    std::thread b([&] { ok = desktop::msgBox("通知三", "已完成。", desktop::kMbIconInfo); });
    bool both = waitUntil([&] { return x.find("问题二") != 0 && x.find("通知三") != 0; }, std::chrono::seconds(30));
    note(both ? "two boxes" : "boxes missing");
    sensitivity("two boxes");
    x.close(w);
    if (!waitUntil([&] { return returned.load(); }, std::chrono::seconds(60))) {
      // Not ended by the close: answer the boxes and close again, so the test reports
      // rather than hangs.
      // (The last box opened first: a box under another one cannot be closed either.)
      note("run() went on after the close");
      for (const char* t : {"通知三", "问题二"}) {
        if (Window d = x.find(t)) x.close(d);
        waitUntil([&] { return x.find(t) == 0; }, std::chrono::seconds(30));
      }
      if (Window again = x.find(title)) x.close(again);
    }
    a.join();
    b.join();
  });
  desktop::WindowOptions o;
  o.title = title;
  bool closed = false;
  auto st = desktop::run(
      o,
      [](const http::Request&) { return http::Response::text(200, "<p>page</p>", "text/html; charset=utf-8"); },
      [&] { closed = true; });
  returned = true;
  helper.join();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(closed);
  EXPECT_EQ(seen, (std::vector<std::string>{"before=input", "one box=no input", "answered=input", "two boxes",
                                            "two boxes=no input"}));
  EXPECT_EQ(first.load(), desktop::kIdNo) << "a box closed without a button answers No";
  EXPECT_EQ(yesNo.load(), desktop::kIdNo) << "a Yes/No box gone with the window answers No";
  EXPECT_EQ(ok.load(), desktop::kIdOk) << "an OK box gone with the window answers OK";
  EXPECT_EQ(x.find(title), 0u);
  EXPECT_EQ(x.find("问题二"), 0u);
  EXPECT_EQ(x.find("通知三"), 0u);
}

TEST(DesktopWindow, WithoutADisplayTheStartFailsWithTheHint) {
  TempDir tmp;
  platform::SpawnOptions o;
  o.argv = {kProgram, "-mock", "-workdir", tmp.path()};
  o.extraEnv = {"DISPLAY=", "WAYLAND_DISPLAY=", "ASAN_OPTIONS=detect_leaks=0"};
  int errFd = ::open((tmp / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  o.stderrFd = errFd;
  auto proc = platform::Process::spawn(o);
  ::close(errFd);
  ASSERT_TRUE(proc) << proc.error().message();
  ASSERT_TRUE(proc->waitUntil(Clock::now() + std::chrono::seconds(60)));
  EXPECT_EQ(proc->exitCode(), 0);
  std::string err = readFile(tmp / "stderr.txt");
  EXPECT_TRUE(startsWith(err, "界面启动失败: 没有可用的图形界面（未设置 DISPLAY）\n"
                              "提示：如果这台机器没有图形桌面，或没装 WebKitGTK（libwebkit2gtk-4.1-0），请用 -devserver :8899 以网页模式运行。\n"))
      << err;
  EXPECT_TRUE(fs::is_directory(tmp / "data")) << "the data folder is made before the window";
}

}  // namespace
}  // namespace lanwo

// GTK, GLib, fontconfig and D-Bus keep process-wide caches to the end on purpose; in this
// program (which runs the window in-process) those are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\nleak:libcairo.so\nleak:libpango\nleak:libharfbuzz.so\n"
         "leak:libgdk_pixbuf-2.0.so\nleak:libatk\nleak:libepoxy.so\nleak:libX11.so\n";
}
