// /api/browser/status and /api/browser/prepare.
#include "app/api.h"
#include "app/app.h"
#include "app/handlers.h"
#include "lbrowser/status.h"

namespace lanwo::app {

http::Response handleBrowserStatus(App& app, const http::Request& /*req*/) {
  return writeJSON(200, lbrowser::browserStatusJSON(app.browserStatus()));
}

http::Response handleBrowserPrepare(App& app, const http::Request& /*req*/) {
  if (!app.PrepareBrowser()) return writeJSON(200, Json{{"started", false}, {"message", "正在准备中"}});
  return writeJSON(200, Json{{"started", true}});
}

}  // namespace lanwo::app
