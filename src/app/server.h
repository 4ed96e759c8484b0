// The one HTTP handler of the program: the front-end files, the data directory under
// /files/, and the JSON API under /api/. The same handler answers the desktop window's web
// view (no socket) and the TCP listener of -devserver.
//
// Routes live in one table in server.cc, one line each: a path, whether it matches exactly or
// as a prefix, and the handler function. Handler functions are declared in handlers.h.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "http/message.h"
#include "http/server.h"

namespace lanwo::app {

class App;

// The handler of the App. The App must outlive it.
http::Handler Handler(App& app);

// The folder at the top of the data directory that holds the window's own browser profile
// (where the window is a browser of its own); never served under /files/.
inline constexpr const char* kWindowProfileDir = "window-profile";

// Where the front-end files come from, for the whole process: a folder on disk (edits show
// on the next load), or, with an empty dir, the copy compiled into the program.
void setFrontendDir(std::string dir);
std::string frontendDir();
// Checks that the compiled-in front end holds its page.
Status checkEmbeddedFrontend();

// The checks of the TCP listener, around a handler: a request whose Host is neither a
// loopback name (localhost, 127.0.0.1, [::1], any port) nor the listen host is refused with
// 403, and so is a request below /api/ whose Origin is not the server's own or whose
// Sec-Fetch-Site is "cross-site" or "same-site". A web page the user visits must not drive
// the local API (DNS rebinding, cross-site requests, also those sent without an Origin).
http::Handler guardLocal(http::Handler inner, std::string listenHost);

// Splits a -devserver address ("HOST:PORT" or ":PORT"; no host means 127.0.0.1).
Result<std::pair<std::string, int>> parseListenAddr(const std::string& addr);

// Serves the App's handler, guarded, on a listen address (port 0: a free port).
Result<std::unique_ptr<http::Server>> serveTCP(App& app, const std::string& addr);

}  // namespace lanwo::app
