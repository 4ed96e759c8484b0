#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"

namespace lanwo::http {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Idle handles kept between calls, so their connections (and TLS sessions) are reused: a
// chunked upload sends every part over the same connection. Taken last in, first out, so a
// thread's next call gets the handle it gave back. A shared list under a lock rather than a
// handle per thread: a thread's own objects are cleaned up at its end by some runtimes
// (mingw-w64's) after the thread's storage has gone.
class HandlePool {
 public:
  CURL* take() {
    {
      std::lock_guard lk(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  // The options point into the finished call's frame (the error buffer, the callbacks'
  // data, the header list): a reset forgets them and keeps the connections.
  void give(CURL* h) {
    curl_easy_reset(h);
    {
      std::lock_guard lk(mu_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

 private:
  static constexpr size_t kMaxIdle = 16;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

// Never destroyed: a thread may still be in a call while the program ends.
HandlePool& handlePool() {
  static HandlePool* pool = new HandlePool;
  return *pool;
}

struct Transfer {
  const ClientRequest* req;
  const Ctx* ctx;
  ClientResponse resp;
  bool tooLarge = false;
  bool sinkAborted = false;
  bool inHeaders = true;
  int status = 0;           // of the response whose headers are being read
};

int64_t announcedLength(const Headers& h) {
  std::string enc = toLowerASCII(trimSpace(h.get("Content-Encoding")));
  if (!enc.empty() && enc != "identity") return -1;
  if (h.has("Transfer-Encoding")) return -1;
  std::string cl = trimSpace(h.get("Content-Length"));
  if (cl.empty() || cl.size() > 18) return -1;
  int64_t n = 0;
  for (char c : cl) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A body kept in memory is received into room made once from the announced length, so a
// large answer is neither copied nor faulted in again as its buffer grows. The length is
// trusted only up to the caller's cap and kMaxReserve: a server may announce more than it
// sends. Past the room made here (no length announced, or a longer body), the buffer at
// least doubles whenever it grows.
constexpr int64_t kMaxReserve = 256ll << 20;

void reserveBody(Transfer& t, int64_t announced) {
  if (announced <= 0 || announced > kMaxReserve) return;
  if (t.req->maxBody >= 0 && announced > t.req->maxBody) return;
  t.resp.body.reserve(static_cast<size_t>(announced));
}

void appendBody(std::string& body, const char* data, size_t len) {
  size_t need = body.size() + len;
  if (need > body.capacity()) body.reserve(std::max({need, body.capacity() * 2, size_t{16} << 10}));
  body.append(data, len);
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (startsWith(line, "HTTP/")) {
    // A new response (after a redirect or a 100 Continue): start over.
    t->resp.headers = Headers();
    auto sp = line.find(' ');
    t->status = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
    return len;
  }
  if (line.empty()) {
    // End of a header block. Interim (1xx) answers and, when following, redirects are
    // followed by another block; the callback sees only the block whose body is delivered.
    bool interim = t->status >= 100 && t->status < 200;
    bool followed = t->req->redirects == Redirects::Follow && t->status >= 300 && t->status < 400 &&
                    t->resp.headers.has("Location");
    if (interim || followed) return len;
    int64_t announced = announcedLength(t->resp.headers);
    if (t->req->onHeaders && !t->req->onHeaders(t->status, t->resp.headers, announced)) {
      t->sinkAborted = true;
      return 0;
    }
    if (!t->req->sink && t->req->method != "HEAD" && t->status != 204 && t->status != 304)
      reserveBody(*t, announced);
    return len;
  }
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string k = line.substr(0, colon);
    std::string v = trimSpace(line.substr(colon + 1));
    t->resp.headers.add(std::move(k), std::move(v));
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->req->sink) {
    if (!t->req->sink(data, len)) {
      t->sinkAborted = true;
      return 0;
    }
    return len;
  }
  if (t->req->maxBody >= 0 && static_cast<int64_t>(t->resp.body.size() + len) > t->req->maxBody) {
    t->tooLarge = true;
    return 0;
  }
  appendBody(t->resp.body, data, len);
  return len;
}

int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if ((*t->ctx)->done()) return 1;
  if (t->req->progress) t->req->progress(dlNow, dlTotal > 0 ? dlTotal : -1);
  return 0;
}

std::string methodTitle(const std::string& m) {
  if (m.empty()) return "Get";
  std::string out = toLowerASCII(m);
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// What is wrong with a form part, or "" when it can be sent. The library takes names, file
// names and types as C strings, so a NUL would cut them short; a line break in a type would
// start another header.
std::string badFormPart(const FormPart& p) {
  if (p.name.empty()) return "表单分段缺少名称";
  auto has = [](const std::string& s, std::string_view chars) { return s.find_first_of(chars) != std::string::npos; };
  if (has(p.name, std::string_view("\0", 1)) || has(p.filename, std::string_view("\0", 1)))
    return fmt::format("表单分段 {} 的名称含 NUL 字符", quote(p.name));
  if (has(p.contentType, std::string_view("\r\n\0", 3))) return fmt::format("表单分段 {} 的类型含控制字符", quote(p.name));
  return "";
}

// A name as the library's backslash quoting leaves it safe: line breaks percent-encoded.
std::string formName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

// The multipart body of req (parts already checked) on handle h; "" or what went wrong.
std::string buildForm(CURL* h, const ClientRequest& req, curl_mime*& mime) {
  // Backslash quoting of '"' and '\\' (the default would percent-encode '"' and leave '\\').
  curl_easy_setopt(h, CURLOPT_MIME_OPTIONS, static_cast<long>(CURLMIMEOPT_FORMESCAPE));
  mime = curl_mime_init(h);
  if (!mime) return "curl_mime_init failed";
  for (const auto& p : req.multipart) {
    curl_mimepart* part = curl_mime_addpart(mime);
    if (!part) return "curl_mime_addpart failed";
    CURLcode rc = curl_mime_name(part, formName(p.name).c_str());
    if (rc == CURLE_OK) rc = curl_mime_data(part, p.value.data(), p.value.size());
    if (rc == CURLE_OK && !p.filename.empty()) rc = curl_mime_filename(part, formName(p.filename).c_str());
    if (rc == CURLE_OK && !p.contentType.empty()) rc = curl_mime_type(part, p.contentType.c_str());
    if (rc != CURLE_OK) return curl_easy_strerror(rc);
  }
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
  return "";
}

}  // namespace

Result<ClientResponse> fetch(const Ctx& ctx, const ClientRequest& req) {
  globalInit();
  if (auto e = ctx->err()) return std::unexpected(*e);
  for (const auto& p : req.multipart)
    if (std::string bad = badFormPart(p); !bad.empty())
      return Err(fmt::format("{} \"{}\": {}", methodTitle(req.method), req.url, bad));
  CURL* h = handlePool().take();
  if (!h) return Err("curl_easy_init failed");
  struct Release {
    CURL* h;
    ~Release() { handlePool().give(h); }
  } release{h};
  Transfer t{&req, &ctx, {}, false, false, true, 0};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
  if (req.redirects == Redirects::Follow) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(req.maxRedirects));
  }
  if (req.timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(req.timeout).count()));
  if (req.connectTimeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(req.connectTimeout).count()));
  bool ctxLimited = false;  // the transfer's time limit is the context's deadline
  if (auto rem = ctx->remaining()) {
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(*rem).count());
    if (ms <= 0) ms = 1;
    if (req.timeout.count() <= 0 || ms < std::chrono::duration_cast<std::chrono::milliseconds>(req.timeout).count())
    {
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
      ctxLimited = true;
    }
  }
  if (!req.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, req.caFile.c_str());

  curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : req.headers.items()) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
  // No "Expect: 100-continue" round trip before bodies.
  hdrs = curl_slist_append(hdrs, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);

  curl_mime* mime = nullptr;
  struct FreeMime {
    curl_mime*& m;
    ~FreeMime() { curl_mime_free(m); }
  } freeMime{mime};
  if (!req.multipart.empty()) {
    if (std::string bad = buildForm(h, req, mime); !bad.empty()) {
      curl_slist_free_all(hdrs);
      return Err(fmt::format("{} \"{}\": {}", methodTitle(req.method), req.url, bad));
    }
  } else if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  if (req.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  else if (req.method != "GET" && req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  else if (req.method == "GET" && !req.body.empty()) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* eff = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
  curl_off_t cl = -1;
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
  t.resp.status = static_cast<int>(status);
  t.resp.effectiveURL = eff ? eff : req.url;
  t.resp.contentLength = cl;
  curl_slist_free_all(hdrs);

  if (rc == CURLE_OK) return std::move(t.resp);
  // The caller's context wins over whatever the transfer reports.
  if (auto e = ctx->err()) return std::unexpected(*e);
  // The library's clock may run out a moment before the context's own timer fires.
  if (rc == CURLE_OPERATION_TIMEDOUT && ctxLimited) return std::unexpected(deadlineError());
  TransportError te;
  te.code = rc;
  std::string url = req.url;
  std::string what;
  if (t.tooLarge) {
    te.tooLarge = true;
    what = fmt::format("响应超过 {} 字节", req.maxBody);
  } else if (t.sinkAborted) {
    te.aborted = true;
    what = "写入中止";
  } else {
    te.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
    te.shortBody = rc == CURLE_PARTIAL_FILE;
    what = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (te.timedOut) what = "context deadline exceeded (Client.Timeout exceeded) " + what;
  }
  return Err(Error::withDetail(fmt::format("{} \"{}\": {}", methodTitle(req.method), url, what), te));
}

Result<std::string> resolveReference(const std::string& base, const std::string& ref) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return Err("curl_url failed");
  auto fail = [&](CURLUcode rc) {
    return Err(fmt::format("无法解析地址 \"{}\" + \"{}\": {}", base, ref, curl_url_strerror(rc)));
  };
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0)) return fail(rc);
  // The base's fragment never takes part (the result's fragment is the reference's). The
  // library keeps it while merging paths, so it goes first; a reference that is empty or only a
  // fragment keeps the whole base, which the library mishandles, so it is done here by part.
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0)) return fail(rc);
  if (!ref.empty() && ref[0] == '#') {
    if (ref.size() > 1) {
      if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_FRAGMENT, ref.c_str() + 1, 0)) return fail(rc);
    }
  } else if (!ref.empty()) {
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE))
      return fail(rc);
  }
  char* out = nullptr;
  if (CURLUcode rc = curl_url_get(u.get(), CURLUPART_URL, &out, 0)) return fail(rc);
  std::string s(out);
  curl_free(out);
  return s;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool wellFormedURL(const std::string& u) {
  std::string l = toLowerASCII(u);
  if (!startsWith(l, "http://") && !startsWith(l, "https://")) return false;
  size_t hostAt = u.find("://") + 3;
  if (hostAt >= u.size() || u[hostAt] == '/' || u[hostAt] == '?' || u[hostAt] == '#') return false;
  for (unsigned char c : u)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace lanwo::http
