// /api/browser/status and /api/browser/prepare.
#include "app/api.h"
#include "app/app.h"
#include "app/handlers.h"
#include "lbrowser/resolve.h"
#include "lbrowser/status.h"

namespace lanwo::app {

http::Response handleBrowserStatus(App& app, const http::Request& /*req*/) {
  return writeJSON(200, lbrowser::browserStatusJSON(app.browserStatus()));
}

http::Response handleBrowserPrepare(App& app, const http::Request& /*req*/) {
  // A false answer from PrepareBrowser is not treated as an error: the status stays 200, and the
  // caller has to read "started" to tell the two outcomes apart.
  if (!app.PrepareBrowser()) return writeJSON(200, Json{{"started", false}, {"message", "正在准备中"}});
  return writeJSON(200, Json{{"started", true}});
}

// How this build looks for a browser, for the settings dialog's words.
http::Response handleBrowserLookup(App& app, const http::Request& /*req*/) {
  // The texts are worked out anew for each request from the work folder and the standard registry
  // places, so nothing is kept here that could go stale.
  const lbrowser::LookupText t = lbrowser::lookupText(app.workDir, lbrowser::RegistryPlaces::standard());
  return writeJSON(200, Json{{"order", t.order},
                             {"pathHint", t.pathHint},
                             {"urlHint", t.urlHint},
                             {"pathExample", t.pathExample},
                             {"folderExample", t.folderExample}});
}

}  // namespace lanwo::app
