// The state view the page polls every few seconds, at its largest: 50 finished tasks of 2000
// log lines each and 500 application log lines, every line about 40 Chinese characters.
// Prints, each as the median of 21 runs over loopback:
//   - GET /api/state through libcurl against a static file of the same size from the same
//     server (goal: at most 1.5 times);
//   - the same GET through our own client against libcurl (goal: at most 1.5 times);
//   - a poll that sends the view's tag back (304, no body): in the handler and over the wire
//     (goal: under 1 ms in the handler);
//   - building the view against memcpy of the same bytes (goal: at most 2 times);
// and the resident memory of a freshly started program in plain HTTP mode (goal: under 10 MB).
#include <curl/curl.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/handlers.h"
#include "app/server.h"
#include "http/client.h"
#include "platform/process.h"

using namespace lanwo;
namespace fs = std::filesystem;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string line40(int i) {
  // 40 characters: a fixed Chinese text with a number worked in.
  std::string s = "第" + std::to_string(i) + "行：正在上传视频到公众号后台，请稍候片刻再检查发布结果与素材库状态。";
  return s;
}

long rssKB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string k;
  while (f >> k) {
    if (k == "VmRSS:") {
      long v = 0;
      f >> v;
      return v;
    }
    std::getline(f, k);
  }
  return -1;
}

void residentAfterStart(const std::string& dir) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path lanwo = exe.parent_path().parent_path() / "lanwo";
  if (!fs::exists(lanwo)) {
    std::printf("resident memory: %s not found, skipped\n", lanwo.c_str());
    return;
  }
  auto pipe = platform::makePipe();
  if (!pipe) return;
  platform::SpawnOptions so;
  so.argv = {lanwo.string(), "-data", dir + "/rss-data", "-devserver", "127.0.0.1:0"};
  so.stdoutFd = pipe->second.get();
  auto proc = platform::Process::spawn(so);
  if (!proc) {
    std::printf("resident memory: cannot start %s: %s\n", lanwo.c_str(), proc.error().message().c_str());
    return;
  }
  pipe->second.reset();
  std::string out;
  auto until = Clock::now() + std::chrono::seconds(20);
  while (out.find('\n') == std::string::npos && Clock::now() < until) {
    pollfd p{pipe->first.get(), POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(pipe->first.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long kb = rssKB(proc->pid());
  std::printf("resident memory right after start (%s -devserver): %.1f MB (goal < 10 MB)\n", lanwo.filename().c_str(),
              kb / 1024.0);
  proc->terminate(std::chrono::seconds(2));
}

// One GET through libcurl itself, the body counted and dropped (as a command-line client
// writing to /dev/null would); the status, or -1.
struct CurlGet {
  long status = -1;
  size_t bytes = 0;
  std::string etag;
};

size_t countBody(char*, size_t size, size_t n, void* user) {
  static_cast<CurlGet*>(user)->bytes += size * n;
  return size * n;
}

size_t keepETag(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  if (line.size() > 6 && strncasecmp(line.c_str(), "ETag:", 5) == 0) {
    size_t b = line.find_first_not_of(' ', 5), e = line.find_last_not_of("\r\n");
    static_cast<CurlGet*>(user)->etag = line.substr(b, e + 1 - b);
  }
  return size * n;
}

CurlGet curlGet(CURL* h, const std::string& url, const std::string& ifNoneMatch = "") {
  CurlGet out;
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, countBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, keepETag);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &out);
  curl_slist* hdrs = nullptr;
  if (!ifNoneMatch.empty()) hdrs = curl_slist_append(hdrs, ("If-None-Match: " + ifNoneMatch).c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  curl_slist_free_all(hdrs);
  return out;
}

template <class F>
double timed(F&& f) {
  auto t0 = Clock::now();
  f();
  return ms(Clock::now() - t0);
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  char tmpl[] = "/tmp/lanwo-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  {
    auto created = app::App::create(dir, dir + "/data", false);
    if (!created) {
      std::fprintf(stderr, "App: %s\n", created.error().message().c_str());
      return 1;
    }
    app::App& a = **created;
    for (int t = 0; t < 50; ++t) {
      a.tasks().Start("batch", "批量发布 " + std::to_string(t), [](const Ctx&, const Logger& log) -> Result<std::string> {
        for (int i = 0; i < 2000; ++i) log(line40(i));
        return std::string("完成");
      });
    }
    a.tasks().WaitIdle(Clock::now() + std::chrono::minutes(5));
    for (int i = 0; i < 500; ++i) a.log(line40(i));

    auto srv = app::serveTCP(a, "127.0.0.1:0");
    if (!srv) {
      std::fprintf(stderr, "serve: %s\n", srv.error().message().c_str());
      return 1;
    }
    const std::string stateURL = (*srv)->baseURL() + "/api/state";
    // The first request makes the kept task texts; its answer sizes the static file.
    http::ClientRequest req;
    req.url = stateURL;
    auto first = http::fetch(Context::background(), req);
    if (!first || first->status != 200) {
      std::fprintf(stderr, "GET /api/state failed\n");
      return 1;
    }
    const size_t bytes = first->body.size();
    const std::string tag = first->headers.get("ETag");
    {
      std::ofstream f(dir + "/data/static.json", std::ios::binary);
      f.write(first->body.data(), static_cast<std::streamsize>(bytes));
    }
    const std::string staticURL = (*srv)->baseURL() + "/files/static.json";
    CURL* h = curl_easy_init();

    // Interleaved, so that a change of load on the machine touches every figure alike.
    std::vector<double> curlMs, staticMs, oursMs, pollWireMs;
    for (int i = 0; i < 21; ++i) {
      CurlGet g, st, p;
      curlMs.push_back(timed([&] { g = curlGet(h, stateURL); }));
      staticMs.push_back(timed([&] { st = curlGet(h, staticURL); }));
      std::optional<Result<http::ClientResponse>> r;
      oursMs.push_back(timed([&] { r.emplace(http::fetch(Context::background(), req)); }));
      pollWireMs.push_back(timed([&] { p = curlGet(h, stateURL, tag); }));
      if (g.status != 200 || g.bytes != bytes || st.status != 200 || st.bytes != bytes || !*r || (*r)->status != 200 ||
          (*r)->body.size() != bytes || p.status != 304 || p.bytes != 0 || g.etag != tag) {
        std::fprintf(stderr, "unexpected answer in run %d\n", i);
        return 1;
      }
    }
    curl_easy_cleanup(h);

    // The 304 poll in the handler alone: what the server spends on it.
    std::vector<double> pollMs;
    http::Request pollReq;
    pollReq.method = "GET";
    pollReq.target = pollReq.path = "/api/state";
    pollReq.headers.add("If-None-Match", tag);
    for (int i = 0; i < 201; ++i) {
      http::Response r;
      pollMs.push_back(timed([&] { r = app::handleState(a, pollReq); }));
      if (r.status != 304 || !r.body.empty()) return 1;
    }

    std::vector<double> buildMs, copyMs;
    for (int i = 0; i < 21; ++i) buildMs.push_back(timed([&] { std::string s = app::stateViewText(a); }));
    std::vector<char> src(bytes, 'x'), dst(bytes);
    for (int i = 0; i < 21; ++i) {
      src[i] = static_cast<char>(i);
      copyMs.push_back(timed([&] { std::memcpy(dst.data(), src.data(), bytes); }));
      if (dst[i] != src[i]) return 1;
    }
    double g = median(curlMs), st = median(staticMs), o = median(oursMs), pw = median(pollWireMs),
           p = median(pollMs), b = median(buildMs), c = median(copyMs);
    std::printf("state view: %zu bytes (%.1f MB), medians of 21 runs over loopback\n", bytes, bytes / 1048576.0);
    std::printf("GET /api/state through libcurl:            %8.2f ms\n", g);
    std::printf("static file of the same size, libcurl:     %8.2f ms\n", st);
    std::printf("ratio state view / static file: %.2f (goal <= 1.5)\n", g / st);
    std::printf("GET /api/state through our client:         %8.2f ms\n", o);
    std::printf("ratio our client / libcurl: %.2f (goal <= 1.5)\n", o / g);
    std::printf("304 poll (If-None-Match), in the handler:  %8.4f ms (goal < 1 ms), median of 201\n", p);
    std::printf("304 poll over the wire, libcurl:           %8.2f ms, body 0 bytes\n", pw);
    std::printf("building the view alone:                   %8.2f ms\n", b);
    std::printf("memcpy of the same bytes:                  %8.3f ms\n", c);
    std::printf("ratio build / memcpy: %.2f (goal <= 2)\n", b / c);
    (*srv)->stop();
  }
  residentAfterStart(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  curl_global_cleanup();
  return 0;
}
