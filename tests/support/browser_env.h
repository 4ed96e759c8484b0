// Shared fixtures of the browser tests: the local test site, one shared browser, and
// process inspection helpers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "http/server.h"
#include "cdp/browser.h"

namespace lanwo::testing {

// The test site on 127.0.0.1; reached by the browser as http://mp.lanwo.localhost:PORT
// (Chromium resolves *.localhost to the loopback address), which is also the console origin
// of this test program (LANWO_CONSOLE_ORIGIN is set before first use).
std::string siteURL(const std::string& path);
// A console imitation mounted on the site: it sees every request first and answers those it
// serves (non-empty); the site's own pages answer the rest. Empty: none.
using ConsoleHandler = std::function<std::optional<http::Response>(const http::Request&)>;
void setConsole(ConsoleHandler h);
// Number of requests the site saw for a path.
int hits(const std::string& path);

const std::string& chromiumPath();
// A fresh, unique profile directory (removed at exit).
std::string freshProfile();
// The browser shared by tests that do not end it; launched on first use.
std::shared_ptr<cdp::Browser> sharedBrowser();
// A browser of its own (no profile directory: the client's temporary one).
std::shared_ptr<cdp::Browser> launchOwn(const std::string& startPath = "/blank");

struct ProcInfo {
  int pid;
  char state;
  int ppid;
};
// Processes whose process group is pgid.
std::vector<ProcInfo> groupMembers(int pgid);
// True once nothing of the group runs any more and none is an unreaped child of ours
// (helpers re-parented to init are reaped by it a little later); false after a generous bound.
bool groupEnded(int pgid);
// Listening TCP sockets (v4 and v6) held by any process of the group.
std::vector<std::string> listeningSocketsOfGroup(int pgid);

}  // namespace lanwo::testing
