// Chunked video upload throughput: Client::UploadVideoFile of a 512 MiB file against a local
// upload service that SHA-1-checks every part it receives, beside curl --data-binary posting
// the same bytes in the same number of parts to the same service (one curl process, parts
// prepared beforehand, so curl pays no hashing). Prints the median wall times and the ratio.
//
//   build/bench/upload [size-MiB] [rounds]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "http/server.h"
#include "mp/client.h"
#include "mp/upload_proto.h"
#include "platform/process.h"

using namespace lanwo;

namespace {

// Seconds on the steady clock, which has no fixed meaning of its own; just the difference of two
// calls counts, and wall-clock changes cannot bend it.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Takes its argument by value so sorting leaves the caller's order alone. An even count averages
// the two middle values: 1, 2, 4, 9 gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

// Each round times our client first and curl right after it against the same server, so a change
// in machine load touches both figures of a pair. The exit code is 1 on a failed round or on any
// part whose hash did not match.
int main(int argc, char** argv) {
  const int64_t sizeMiB = argc > 1 ? std::atoll(argv[1]) : 512;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int64_t partSize = mp::kDefaultPartSize;
  // Shifting by 20 turns MiB into bytes: 512 becomes 536870912.
  const int64_t total = sizeMiB << 20;

  // mkdtemp replaces the X's in place, so this string must stay writable until the call below.
  std::string dir = "/tmp/lanwo-bench-upload-XXXXXX";
  if (!mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string video = dir + "/video.mp4";
  {
    std::ofstream f(video, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int64_t m = 0; m < sizeMiB; m++) {
      // Mixing in m keeps the blocks from being identical. Adding 97 carries past the 13 dropped
      // bits in 97 of every 8192 positions, so neighbouring blocks differ in 12416 of their
      // 1048576 bytes.
      for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>((i * 2654435761u + m * 97) >> 13);
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }

  // Atomic because the server's handler updates them on other threads while main waits for a
  // transfer. bytes and parts restart before each transfer; bad adds up over the whole run.
  std::atomic<int64_t> bytes{0}, parts{0}, bad{0};
  auto srv = http::Server::create({}, [&](const http::Request& r) {
    std::string action = r.query("action");
    if (action == "init_upload")
      return http::Response::text(200, R"({"base_resp":{"ret":0},"vid":"BENCH","max_part_size":4194304})",
                                  "application/json");
    if (action == "upload_block") {
      // A mismatch is counted, not refused: the part still gets the success answer and the
      // transfer goes on, so bad shows up just in the final report and exit code.
      if (sha1Hex(r.body) != r.query("part_sha")) bad++;
      bytes += static_cast<int64_t>(r.body.size());
      parts++;
    }
    return http::Response::text(200, R"({"base_resp":{"ret":0}})", "application/json");
  });
  if (!srv) {
    std::fprintf(stderr, "server: %s\n", srv.error().message().c_str());
    return 1;
  }
  const std::string base = (*srv)->baseURL();

  // The same parts as files for curl, with their addresses (hashes computed here, untimed).
  const int64_t nParts = (total + partSize - 1) / partSize;
  std::vector<std::string> curlArgs = {"curl", "-s", "-S", "-o", "/dev/null"};
  {
    std::ifstream in(video, std::ios::binary);
    std::string buf(static_cast<size_t>(partSize), '\0');
    // nParts is rounded up, so a total one byte past a multiple of partSize gives one more, short
    // part. gcount below holds the real length of that last read.
    for (int64_t i = 0; i < nParts; i++) {
      in.read(buf.data(), partSize);
      std::string chunk = buf.substr(0, static_cast<size_t>(in.gcount()));
      std::string path = dir + "/part" + std::to_string(i + 1);
      // The temporary stream closes at the end of this statement, so the part is fully written
      // before curl opens it.
      std::ofstream(path, std::ios::binary).write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      std::string url = base + "/cgi-bin/videoupload?" +
                        http::encodeForm({{"action", "upload_block"}, {"ajax", "1"}, {"f", "json"},
                                          {"lang", "zh_CN"}, {"part_num", std::to_string(i + 1)},
                                          {"part_sha", sha1Hex(chunk)}, {"t", "0.5"}, {"token", "T"},
                                          {"vid", "BENCH"}});
      // Options such as -o and -H do not carry over past --next, so the loop below repeats them
      // for every part.
      if (i > 0) curlArgs.push_back("--next");
      for (const char* a : {"-s", "-S", "-o", "/dev/null", "-H", "Content-Type: application/octet-stream"})
        curlArgs.push_back(a);
      curlArgs.push_back("--data-binary");
      curlArgs.push_back("@" + path);
      curlArgs.push_back(url);
    }
  }
  auto curl = platform::findInPath("curl");
  if (curl.empty()) {
    std::fprintf(stderr, "curl not found\n");
    return 1;
  }

  mp::Account acc;
  acc.token = "T";
  mp::Settings s = mp::defaultSettings();
  // Points the client at the local server instead of the default address; this must happen before
  // NewClient receives the settings.
  s.endpoints["base"] = base;
  s.timeoutSec = 600;
  mp::Client client = mp::NewClient(acc, s);

  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; round++) {
    bytes = 0;
    parts = 0;
    double t0 = now();
    auto r = client.UploadVideoFile(Context::background(), video);
    double t1 = now();
    // A successful result is not enough: the server must have seen exactly the file's bytes in
    // exactly nParts parts, or the time would not compare with curl's.
    if (!r || bytes != total || parts != nParts) {
      std::fprintf(stderr, "upload failed: %s (bytes %lld parts %lld)\n", r ? "" : r.error().message().c_str(),
                   static_cast<long long>(bytes.load()), static_cast<long long>(parts.load()));
      return 1;
    }
    ours.push_back(t1 - t0);

    bytes = 0;
    parts = 0;
    // The clock starts before fork, so curl's figure includes starting its process.
    t0 = now();
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> av;
      for (auto& a : curlArgs) av.push_back(a.data());
      av.push_back(nullptr);
      execv(curl.c_str(), av.data());
      // Reached only if execv fails. _exit skips the exit handlers and the stdio buffers copied
      // from the parent; 127 then fails the status check below.
      _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    t1 = now();
    // Without --fail curl exits 0 even on an HTTP error status, so the byte and part counts are
    // what prove that the parts arrived.
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0 || bytes != total || parts != nParts) {
      std::fprintf(stderr, "curl failed (status %d, bytes %lld)\n", st, static_cast<long long>(bytes.load()));
      return 1;
    }
    theirs.push_back(t1 - t0);
    std::printf("round %d: UploadVideoFile %.3f s, curl %.3f s\n", round + 1, ours.back(), theirs.back());
  }
  if (bad) std::printf("parts with a wrong SHA-1: %lld\n", static_cast<long long>(bad.load()));
  double mo = median(ours), mc = median(theirs);
  std::printf("file %lld MiB, %lld parts of %lld KiB, %d rounds\n", static_cast<long long>(sizeMiB),
              static_cast<long long>(nParts), static_cast<long long>(partSize >> 10), rounds);
  std::printf("median UploadVideoFile: %.3f s (%.1f MiB/s)\n", mo, static_cast<double>(sizeMiB) / mo);
  std::printf("median curl --data-binary: %.3f s (%.1f MiB/s)\n", mc, static_cast<double>(sizeMiB) / mc);
  std::printf("ratio UploadVideoFile / curl: %.3f (goal <= 1.1)\n", mo / mc);
  (*srv)->stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return bad ? 1 : 0;
}
