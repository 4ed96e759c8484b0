#include "desktop/window.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/open.h"

#ifndef LANWO_WEBKIT_EXEC_DIR
#define LANWO_WEBKIT_EXEC_DIR ""
#endif

namespace lanwo::desktop {

namespace {

// A message box waiting for its answer.
struct Box {
  explicit Box(int dismissed) : dismissed(dismissed), answer(dismissed) {}
  const int dismissed;  // the answer when the box goes without a button pressed
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // guarded by mu
  int answer;         // guarded by mu
  void finish(int a) {
    std::lock_guard lk(mu);
    if (done) return;
    done = true;
    answer = a;
    cv.notify_all();
  }
};

// The running window. Lives on run()'s stack; reached through gShell under gMu (set and
// cleared on the main thread, so the main thread's callbacks find it there while it runs).
struct Shell {
  GtkWidget* window = nullptr;  // main thread only
  GtkWidget* view = nullptr;    // main thread only; a reference held until run() returns
  int shownBoxes = 0;           // main thread only: message boxes on the screen
  http::Handler handler;
  std::atomic<bool> closing{false};
  std::mutex mu;
  std::condition_variable cv;
  int inflight = 0;                         // guarded by mu: requests on worker threads
  std::vector<std::shared_ptr<Box>> boxes;  // guarded by gMu: boxes not yet answered
};

std::mutex gMu;
Shell* gShell = nullptr;  // guarded by gMu

// Runs f on the main loop (at once when called there).
void onMain(std::function<void()> f) {
  auto* p = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// One web-view request on its way: the WebKit request (a reference held) and ours.
struct Pending {
  WebKitURISchemeRequest* req = nullptr;
  GInputStream* bodyStream = nullptr;
  http::Request wr;
  ~Pending() {
    if (bodyStream) g_object_unref(bodyStream);
    if (req) g_object_unref(req);
  }
};

http::Headers plain(const char* contentType) {
  http::Headers h;
  h.add("Content-Type", contentType);
  return h;
}

// Main thread: hands the answer to WebKit, with stream as its body (reference taken over).
void finishRequest(WebKitURISchemeRequest* req, int status, const http::Headers& headers, GInputStream* stream,
                   int64_t length) {
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), soup_status_get_phrase(static_cast<guint>(status)));
  std::string type = headers.get("Content-Type");
  if (!type.empty()) webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* sh = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers.items())
    if (!equalFoldASCII(k, "Content-Length")) soup_message_headers_append(sh, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, sh);  // takes sh
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

void finishWithBody(std::shared_ptr<Pending> p, int status, http::Headers headers, std::string body) {
  onMain([p, status, headers = std::move(headers), body = std::move(body)] {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    finishRequest(p->req, status, headers, s, static_cast<int64_t>(body.size()));
  });
}

// Writes all of data to the socket; false when the reader went away or the window closed.
bool sendAll(Shell& sh, int fd, const char* data, size_t n) {
  while (n > 0) {
    pollfd pfd{fd, POLLOUT, 0};
    int pr = ::poll(&pfd, 1, 200);
    if (sh.closing.load()) return false;
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) continue;
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Worker thread: a file or streamed answer flows through a socket pair whose reading end is
// the response body WebKit reads on the main loop.
void finishStreamed(Shell& sh, std::shared_ptr<Pending> p, http::Response r) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    if (r.fd >= 0) ::close(r.fd);
    finishWithBody(p, 500, plain("text/plain; charset=utf-8"), "内部错误");
    return;
  }
  int64_t length = r.fd >= 0 ? static_cast<int64_t>(r.fdLength) : r.length;
  int readEnd = sv[0];
  onMain([p, status = r.status, headers = r.headers, readEnd, length] {
    finishRequest(p->req, status, headers, g_unix_input_stream_new(readEnd, TRUE), length);
  });
  std::unique_ptr<char[]> buf(new char[64 * 1024]);
  if (r.fd >= 0) {
    uint64_t off = r.fdOffset, left = r.fdLength;
    while (left > 0) {
      ssize_t n = ::pread(r.fd, buf.get(), std::min<uint64_t>(left, 64 * 1024), static_cast<off_t>(off));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !sendAll(sh, sv[1], buf.get(), static_cast<size_t>(n))) break;
      off += static_cast<uint64_t>(n);
      left -= static_cast<uint64_t>(n);
    }
    ::close(r.fd);
  } else {
    uint64_t pos = 0;
    for (;;) {
      long n = r.reader(pos, buf.get(), 64 * 1024);
      if (n <= 0 || !sendAll(sh, sv[1], buf.get(), static_cast<size_t>(n))) break;
      pos += static_cast<uint64_t>(n);
    }
  }
  ::close(sv[1]);
}

void dispatch(std::shared_ptr<Pending> p) {
  Shell* sh = nullptr;
  {
    std::lock_guard lk(gMu);
    sh = gShell;
  }
  if (!sh) return;
  {
    std::lock_guard lk(sh->mu);
    sh->inflight++;
  }
  std::thread([sh, p = std::move(p)]() mutable {
    http::Response r;
    try {
      r = sh->handler(p->wr);
    } catch (...) {
      r = http::Response::text(500, "{\"error\":\"内部错误\"}\n", "application/json; charset=utf-8");
    }
    if (r.fd >= 0 || r.reader) finishStreamed(*sh, p, std::move(r));
    else finishWithBody(p, r.status, std::move(r.headers), std::move(r.body));
    p.reset();  // the WebKit request is released on the main loop's side only through onMain copies
    std::lock_guard lk(sh->mu);
    sh->inflight--;
    sh->cv.notify_all();
  }).detach();
}

void readBody(std::shared_ptr<Pending> p);

void onBodyChunk(GObject* src, GAsyncResult* res, gpointer data) {
  std::shared_ptr<Pending> p(std::move(*static_cast<std::shared_ptr<Pending>*>(data)));
  delete static_cast<std::shared_ptr<Pending>*>(data);
  GError* err = nullptr;
  GBytes* b = g_input_stream_read_bytes_finish(G_INPUT_STREAM(src), res, &err);
  if (!b) {
    std::string why = err ? err->message : "read failed";
    if (err) g_error_free(err);
    finishWithBody(p, 400, plain("text/plain; charset=utf-8"), "读取请求失败: " + why);
    return;
  }
  gsize n = 0;
  const char* d = static_cast<const char*>(g_bytes_get_data(b, &n));
  if (n == 0) {
    g_bytes_unref(b);
    dispatch(std::move(p));
    return;
  }
  if (p->wr.body.size() + n > kMaxBody) {
    g_bytes_unref(b);
    finishWithBody(p, 413, plain("application/json; charset=utf-8"), "{\"error\":\"请求体过大\"}\n");
    return;
  }
  p->wr.body.append(d, n);
  g_bytes_unref(b);
  readBody(std::move(p));
}

void readBody(std::shared_ptr<Pending> p) {
  GInputStream* s = p->bodyStream;
  g_input_stream_read_bytes_async(s, 256 * 1024, G_PRIORITY_DEFAULT, nullptr, onBodyChunk,
                                  new std::shared_ptr<Pending>(std::move(p)));
}

void onScheme(WebKitURISchemeRequest* req, gpointer) {
  auto p = std::make_shared<Pending>();
  p->req = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req));
  const char* m = webkit_uri_scheme_request_get_http_method(req);
  p->wr.method = m && *m ? m : "GET";
  std::string uri = webkit_uri_scheme_request_get_uri(req);
  // "lanwo://app/x?y" -> "/x?y"
  size_t at = uri.find("://");
  size_t slash = at == std::string::npos ? std::string::npos : uri.find('/', at + 3);
  p->wr.target = slash == std::string::npos ? "/" : uri.substr(slash);
  if (auto hash = p->wr.target.find('#'); hash != std::string::npos) p->wr.target.resize(hash);
  std::string rawPath = p->wr.target;
  if (auto q = rawPath.find('?'); q != std::string::npos) {
    p->wr.rawQuery = rawPath.substr(q + 1);
    rawPath.resize(q);
  }
  // A malformed escape leaves the path as sent (the handler's own checks refuse what matters).
  if (!http::unescape(rawPath, p->wr.path, false)) p->wr.path = rawPath;
  p->wr.remoteAddr = "webview";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer d) { static_cast<http::Headers*>(d)->add(name, value); },
        &p->wr.headers);
  }
  p->bodyStream = webkit_uri_scheme_request_get_http_body(req);
  if (p->bodyStream) readBody(std::move(p));
  else dispatch(std::move(p));
}

int boxAnswer(gint response, bool yesNo) {
  if (response == GTK_RESPONSE_YES) return kIdYes;
  if (response == GTK_RESPONSE_NO) return kIdNo;
  if (response == GTK_RESPONSE_OK) return kIdOk;
  return yesNo ? kIdNo : kIdOk;
}

GtkMessageType boxType(unsigned style) {
  switch (style & 0xF0) {
    case kMbIconError: return GTK_MESSAGE_ERROR;
    case kMbIconWarning: return GTK_MESSAGE_WARNING;
    case kMbIconInfo: return GTK_MESSAGE_INFO;
    default: return GTK_MESSAGE_OTHER;
  }
}

struct BoxRef {
  std::shared_ptr<Box> box;
  bool yesNo;
};

void onBoxResponse(GtkDialog* d, gint response, gpointer data) {
  auto* k = static_cast<BoxRef*>(data);
  k->box->finish(boxAnswer(response, k->yesNo));
  gtk_widget_destroy(GTK_WIDGET(d));
}

// Main thread: the page takes no input while a box asks (what a modal box gives), and takes
// it again once the last one has gone.
void boxShown(Shell& s) {
  if (s.shownBoxes++ == 0 && s.view) gtk_widget_set_sensitive(s.view, FALSE);
}
void onBoxDestroy(GtkWidget*, gpointer) {
  Shell* s = nullptr;
  {
    std::lock_guard lk(gMu);
    s = gShell;
  }
  if (!s || s->shownBoxes == 0) return;
  if (--s->shownBoxes == 0 && s->view && !s->closing) gtk_widget_set_sensitive(s->view, TRUE);
}

void freeBoxRef(gpointer data, GClosure*) { delete static_cast<BoxRef*>(data); }

void onWindowDestroy(GtkWidget*, gpointer d) {
  auto* s = static_cast<Shell*>(d);
  s->closing = true;
  s->window = nullptr;
  gtk_main_quit();
}

// A download of the page's on its way (kept on the WebKitDownload): the file claimed for it
// and why it failed.
struct Download {
  std::string path;
  std::string error;
  bool failed = false;
};
constexpr const char* kDownloadKey = "lanwo-download";

Download* downloadOf(WebKitDownload* d) { return static_cast<Download*>(g_object_get_data(G_OBJECT(d), kDownloadKey)); }

// Main thread: tells the page how a download ended (the event kDownloadEvent). The values
// reach the script as JSON, whose writer escapes every quote, line break and "<" in them.
void tellPage(WebKitDownload* d, const Download& st) {
  WebKitWebView* view = webkit_download_get_web_view(d);
  if (!view) {
    Shell* sh = nullptr;
    {
      std::lock_guard lk(gMu);
      sh = gShell;
    }
    if (sh && sh->view && !sh->closing) view = WEBKIT_WEB_VIEW(sh->view);
  }
  if (!view) return;
  std::string path = st.failed ? "" : st.path;
  std::string file = path.empty() ? "" : std::filesystem::path(path).filename().string();
  Json detail{{"file", file}, {"path", path}, {"error", st.failed ? st.error : ""}};
  std::string script = "window.dispatchEvent(new CustomEvent(" + toJSON(kDownloadEvent) + ", {detail: " + toJSON(detail) + "}));";
  // No callback: nothing waits for the result (a page that went away or does not listen is
  // nothing to report).
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean onDecideDestination(WebKitDownload* d, gchar* suggested, gpointer) {
  Download* st = downloadOf(d);
  if (!st) return FALSE;
  std::string dir = downloadFolder();
  if (!platform::makeDirs(dir)) dir = g_get_home_dir();
  auto path = reserveDownload(dir, suggested ? suggested : "");
  gchar* uri = path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr;
  if (!uri) {
    st->failed = true;
    st->error = path ? "无法保存到 " + *path : path.error().message();
    if (path) ::unlink(path->c_str());
    webkit_download_cancel(d);
    return TRUE;
  }
  st->path = *path;
  // The file is the empty one just claimed for this download: WebKit may write over it.
  webkit_download_set_allow_overwrite(d, TRUE);
  webkit_download_set_destination(d, uri);
  g_free(uri);
  return TRUE;
}

void onDownloadFailed(WebKitDownload* d, GError* err, gpointer) {
  Download* st = downloadOf(d);
  if (!st) return;
  if (!st->failed) st->error = err && err->message ? err->message : "下载失败";
  st->failed = true;
  // The claimed name is given back when nothing was written to it.
  struct stat sb {};
  if (!st->path.empty() && ::lstat(st->path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size == 0)
    ::unlink(st->path.c_str());
}

void onDownloadFinished(WebKitDownload* d, gpointer) {
  if (Download* st = downloadOf(d)) tellPage(d, *st);
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* d, gpointer) {
  g_object_set_data_full(G_OBJECT(d), kDownloadKey, new Download, [](gpointer p) { delete static_cast<Download*>(p); });
  g_signal_connect(d, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
  g_signal_connect(d, "failed", G_CALLBACK(onDownloadFailed), nullptr);
  g_signal_connect(d, "finished", G_CALLBACK(onDownloadFinished), nullptr);
}

std::string webProcessDir() {
  if (const char* env = std::getenv("WEBKIT_EXEC_PATH"); env && *env) return env;
  return LANWO_WEBKIT_EXEC_DIR;
}

}  // namespace

bool servedOverLoopback() { return false; }

Status checkRuntime(const WindowOptions&) {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!w || !*w)) return Err("没有可用的图形界面（未设置 DISPLAY）");
  if (!gtk_init_check(nullptr, nullptr))
    return Err(std::string("无法连接图形界面（DISPLAY=") + (x ? x : "") + "）");
  std::string dir = webProcessDir();
  if (!dir.empty()) {
    std::string helper = dir + "/WebKitWebProcess";
    if (::access(helper.c_str(), X_OK) != 0) return Err("网页视图组件（WebKitGTK）没有安装完整，缺少 " + helper);
  }
  return Ok();
}

Status run(const WindowOptions& opts, http::Handler handler, const std::function<void()>& onClosed) {
  LW_CHECK(checkRuntime(opts));
  Shell sh;
  sh.handler = std::move(handler);
  {
    std::lock_guard lk(gMu);
    if (gShell) return Err("窗口已经打开");
    gShell = &sh;
  }
  if (!opts.appName.empty()) g_set_application_name(opts.appName.c_str());

  WebKitWebContext* ctx = webkit_web_context_get_default();
  static bool registered = false;
  if (!registered) {
    webkit_web_context_register_uri_scheme(ctx, kScheme, onScheme, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
    g_signal_connect(ctx, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
    registered = true;
  }
  GtkWidget* view = webkit_web_view_new_with_context(ctx);
  sh.view = GTK_WIDGET(g_object_ref_sink(view));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, opts.devTools ? TRUE : FALSE);
  GdkRGBA bg{opts.red / 255.0, opts.green / 255.0, opts.blue / 255.0, opts.alpha / 255.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  sh.window = win;
  gtk_window_set_title(GTK_WINDOW(win), opts.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), opts.width, opts.height);
  GdkGeometry hints{};
  hints.min_width = opts.minWidth;
  hints.min_height = opts.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(onWindowDestroy), &sh);
  std::string start = std::string(kOrigin) + (startsWith(opts.startPath, "/") ? "" : "/") + opts.startPath;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
  gtk_widget_show_all(win);
  gtk_main();

  // The window is gone: boxes still open answer No, requests in flight run to their end.
  std::vector<std::shared_ptr<Box>> boxes;
  {
    std::lock_guard lk(gMu);
    sh.closing = true;
    boxes.swap(sh.boxes);
  }
  for (auto& b : boxes) b->finish(b->dismissed);
  if (onClosed) onClosed();
  {
    std::unique_lock lk(sh.mu);
    sh.cv.wait(lk, [&] { return sh.inflight == 0; });
  }
  std::lock_guard lk(gMu);
  gShell = nullptr;
  g_object_unref(sh.view);
  return Ok();
}

bool resizeWindow(int width, int height) {
  {
    std::lock_guard lk(gMu);
    if (!gShell || gShell->closing) return false;
  }
  onMain([width, height] {
    std::lock_guard lk(gMu);
    if (gShell && gShell->window) gtk_window_resize(GTK_WINDOW(gShell->window), width, height);
  });
  return true;
}

int msgBox(const std::string& title, const std::string& text, unsigned style) {
  bool yesNo = (style & 0x0F) == kMbYesNo;
  auto box = std::make_shared<Box>(yesNo ? kIdNo : kIdOk);
  {
    std::lock_guard lk(gMu);
    if (!gShell || gShell->closing) {
      std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
      return yesNo ? kIdNo : kIdOk;
    }
    gShell->boxes.push_back(box);
  }
  auto show = [box, title, text, style, yesNo] {
    Shell* sh = nullptr;
    {
      std::lock_guard lk(gMu);
      sh = gShell;
    }
    if (!sh || !sh->window || sh->closing) {
      box->finish(box->dismissed);
      return;
    }
    // The box is not modal in GTK's sense: while a GTK grab is held, the main loop drops the
    // close request of every window outside it (gtk_main_do_event ignores a delete event
    // there), so the window could not be closed and the program would not end until the box
    // was answered. The box goes with the window instead (its answer then being the
    // dismissed one), keeps the page from input while it is shown, and is marked modal for
    // the window manager.
    GtkWidget* dlg = gtk_message_dialog_new(GTK_WINDOW(sh->window), GTK_DIALOG_DESTROY_WITH_PARENT, boxType(style),
                                            yesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
    g_signal_connect_data(dlg, "response", G_CALLBACK(onBoxResponse), new BoxRef{box, yesNo}, freeBoxRef,
                          GConnectFlags(0));
    g_signal_connect(dlg, "destroy", G_CALLBACK(onBoxDestroy), nullptr);
    boxShown(*sh);
    gtk_widget_realize(dlg);
    gdk_window_set_modal_hint(gtk_widget_get_window(dlg), TRUE);
    gtk_widget_show_all(dlg);
  };
  onMain(show);
  std::unique_lock lk(box->mu);
  box->cv.wait(lk, [&] { return box->done; });
  int answer = box->answer;
  lk.unlock();
  std::lock_guard g(gMu);
  if (gShell) std::erase(gShell->boxes, box);
  return answer;
}

void startupBox(const std::string& title, const std::string& text, unsigned style) {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!w || !*w)) return;
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, boxType(style), GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
  gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dlg));
  gtk_widget_destroy(dlg);
  // Lets the window go from the screen before the program ends.
  while (gtk_events_pending()) gtk_main_iteration();
}

std::string downloadFolder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && *dir) return dir;
  return g_get_home_dir();
}

Status showInFolder(const std::string& path) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri) {
      GVariantBuilder items;
      g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&items, "s", uri);
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                nullptr, &err);
      g_free(uri);
      if (r) {
        g_variant_unref(r);
        g_object_unref(bus);
        return {};
      }
    }
    g_object_unref(bus);
  }
  if (err) g_error_free(err);
  std::string dir = path;
  if (auto slash = dir.find_last_of('/'); slash != std::string::npos) dir = slash == 0 ? "/" : dir.substr(0, slash);
  else dir = ".";
  return platform::openURL(dir);
}

}  // namespace lanwo::desktop
