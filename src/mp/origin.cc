/*
 * Derives the console origin and the cookie host from one setting, so the two stay in step. The
 * accessors read a single static object that is built on first use and constant afterwards; an
 * unset or empty variable keeps both defaults.
 */
#include "mp/origin.h"

#include <cstdlib>

namespace lanwo::mp {
namespace {

struct Origin {
  std::string origin = "https://mp.weixin.qq.com";
  std::string cookieDomain = "weixin.qq.com";
  Origin() {
    const char* env = std::getenv("LANWO_CONSOLE_ORIGIN");
    if (!env || !*env) return;
    std::string o = env;
    while (!o.empty() && o.back() == '/') o.pop_back();
    origin = o;
    auto p = o.find("://");
    std::string host = p == std::string::npos ? o : o.substr(p + 3);
    host = host.substr(0, host.find('/'));
    // A bracketed IPv6 host contains colons itself, so it is cut at "]" instead of at the port's
    // ":".
    if (!host.empty() && host[0] == '[') {
      host = host.substr(1, host.find(']') - 1);
    } else {
      host = host.substr(0, host.find(':'));
    }
    cookieDomain = host;
  }
};

const Origin& origin() {
  static const Origin o;
  return o;
}

}  // namespace

const std::string& consoleOrigin() { return origin().origin; }
std::string ConsoleRoot() { return origin().origin + "/"; }
const std::string& CookieDomain() { return origin().cookieDomain; }

}  // namespace lanwo::mp
