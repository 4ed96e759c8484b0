// Where the platform console lives. Built in: https://mp.weixin.qq.com with the cookie domain
// weixin.qq.com. The environment variable LANWO_CONSOLE_ORIGIN (read once, at first use)
// replaces the origin everywhere, so the whole system can run against a local substitute.
#pragma once

#include <string>

namespace lanwo::mp {

// "https://mp.weixin.qq.com" (no trailing slash).
const std::string& consoleOrigin();
// The console's root address: the origin with "/".
std::string ConsoleRoot();
// The platform's cookie domain: "weixin.qq.com", or the override's host.
const std::string& CookieDomain();

}  // namespace lanwo::mp
