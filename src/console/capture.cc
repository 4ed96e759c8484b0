/*
 * Chooses which of a page's network traffic goes to the capture log and how its parameters are
 * written there. StartCapture turns the console root into a host filter and hands it to the page's
 * network log with two rewriting callbacks, maskURL and keysOf. Both run name=value pairs through
 * maskPieces, each with its own list of names whose values stay readable; a multipart body is cut
 * down to its field names.
 */
#include "console/capture.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"
#include "mp/origin.h"

namespace lanwo::console {

using mp::ConsoleRoot;

namespace {

constexpr std::array<std::string_view, 22> kQueryClear = {
    "action", "f",        "ajax",     "part",   "index",  "scene",          "sub",  "type",
    "t",      "lang",     "save",     "step",   "part_sha", "part_num",     "screen_shot_type",
    "oper",   "max_part_size", "filename", "filesize", "width", "height", "video_duration"};
constexpr std::array<std::string_view, 12> kFormClear = {
    "max_part_size", "filename", "filesize", "width", "height", "video_duration",
    "part_num", "screen_shot_type", "save", "applyori", "danmu_pub_type", "appmsgid"};

template <size_t N>
bool inList(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Cuts each piece at its first '=', so with lang in clear, "token=a=b&&lang=en" becomes
// "token=***&lang=en"; empty pieces disappear.
template <size_t N>
std::string maskPieces(std::string_view text, const std::array<std::string_view, N>& clear) {
  std::vector<std::string> out;
  for (auto& piece : split(text, "&")) {
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    if (eq == std::string::npos || eq == 0 || inList(clear, std::string_view(piece).substr(0, eq))) {
      out.push_back(piece);
      continue;
    }
    out.push_back(piece.substr(0, eq) + "=***");
  }
  return join(out, "&");
}

// The console host as an address's host part (with its port, when it has one).
std::string consoleHost() {
  std::string root = ConsoleRoot();
  auto p = root.find("://");
  std::string rest = p == std::string::npos ? root : root.substr(p + 3);
  // Without a slash, find gives npos and substr keeps the whole rest; "host:8443/path" gives
  // "host:8443".
  return rest.substr(0, rest.find('/'));
}

}  // namespace

std::string maskURL(const std::string& address) {
  auto q = address.find('?');
  if (q == std::string::npos) return address;
  return address.substr(0, q) + "?" + maskPieces(std::string_view(address).substr(q + 1), kQueryClear);
}

std::string keysOf(const std::vector<std::string>& entries) {
  std::string all;
  // Entries are joined with nothing between them before parsing, so a pair split across two
  // entries is read whole.
  for (const auto& e : entries) all += e;
  std::string body = trimSpace(all);
  if (body.empty()) return "";
  if (!contains(body, "Content-Disposition: form-data")) return maskPieces(body, kFormClear);
  std::vector<std::string> names;
  for (auto& line : split(body, "\n")) {
    if (!startsWith(trimSpace(line), "Content-Disposition")) continue;
    auto p = line.find("name=\"");
    if (p == std::string::npos) continue;
    // Skips the six characters of name=" so that a line with name="file"; filename="a.png" yields
    // file.
    p += 6;
    auto end = line.find('"', p);
    if (end == std::string::npos) continue;
    std::string name = line.substr(p, end - p);
    if (!name.empty()) names.push_back(name);
  }
  return "multipart[" + join(names, ",") + "]";
}

Result<std::string> StartCapture(cdp::Page& page, const std::string& dir) {
  const std::string host = consoleHost();
  cdp::NetworkLogRules rules;
  // Captures host by value because the rule is moved into the network log and must not refer to
  // this function's locals.
  rules.want = [host](const std::string& url, bool request) {
    if (contains(url, host + "/cgi-bin")) return true;
    return request && contains(url, host + "/mp/");
  };
  rules.maskURL = maskURL;
  rules.maskBody = keysOf;
  return page.StartNetworkLog(dir, std::move(rules));
}

}  // namespace lanwo::console
