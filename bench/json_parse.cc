// Parsing speed of outside JSON (parseJSON) for bodies of different shapes: one flat object
// with many members, an array of many small objects, a store-like document with a large
// ledger, and an array of long Chinese strings. Prints the size, the best time of the rounds
// and the rate in MB/s for each; the goal is well under one second per MiB for every shape.
//
// Usage: json_parse [members] [rounds]     (defaults: 200000 members, 3 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"

using namespace lanwo;

namespace {

// {"k0000000":0,"k0000001":1,...}
std::string flatObject(int n) {
  std::string s = "{";
  for (int i = 0; i < n; i++) s += fmt::format("{}\"k{:07}\":{}", i ? "," : "", i, i);
  return s + "}";
}

// [{"id":"...","n":1,"on":true},...]
std::string arrayOfObjects(int n) {
  std::string s = "[";
  for (int i = 0; i < n; i++)
    s += fmt::format("{}{{\"id\":\"a{:06}\",\"n\":{},\"ratio\":{}.5,\"on\":true}}", i ? "," : "", i, i, i);
  return s + "]";
}

// A store file whose ledger has n entries keyed by file path.
std::string storeLike(int n) {
  std::string s = R"({"accounts":[{"id":"a1","nickName":"测试号","cookies":[{"name":"slave_sid","value":"x","expires":-1}]}],)"
                  R"("activeId":"a1","published":{)";
  for (int i = 0; i < n; i++)
    s += fmt::format("{}\"/data/videos/第{}集 视频.mp4\":{{\"accountId\":\"a1\",\"nickName\":\"测试号\",\"title\":\"标题 {}\","
                     "\"materialId\":\"{}\",\"at\":\"2024-05-06T07:08:09.5+08:00\"}}",
                     i ? "," : "", i, i, 1000000 + i);
  return s + "}}";
}

// ["长文本……", ...]: n strings of about 300 bytes each.
std::string longStrings(int n) {
  std::string unit = "正在上传视频到公众号后台，请稍候片刻再检查发布结果与素材库状态。";
  std::string s = "[";
  for (int i = 0; i < n; i++) s += fmt::format("{}\"{}{}{}\\n{}\"", i ? "," : "", unit, i, unit, unit);
  return s + "]";
}

void run(const char* name, const std::string& body, int rounds) {
  double best = 1e300;
  for (int r = 0; r < rounds; r++) {
    auto t0 = std::chrono::steady_clock::now();
    auto v = parseJSON(body);
    auto t1 = std::chrono::steady_clock::now();
    if (!v) {
      std::fprintf(stderr, "%s: %s\n", name, v.error().message().c_str());
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  double mib = static_cast<double>(body.size()) / (1024.0 * 1024.0);
  std::printf("%-22s %8.2f MiB  %9.3f s  %9.1f MB/s\n", name, mib, best, body.size() / best / 1e6);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 200000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (n <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: json_parse [members] [rounds]\n");
    return 2;
  }
  run("flat object", flatObject(n), rounds);
  run("flat object (80000)", flatObject(80000), rounds);
  run("array of objects", arrayOfObjects(n), rounds);
  run("store ledger", storeLike(n), rounds);
  run("long strings", longStrings(n / 10), rounds);
  return 0;
}
