// GET /api/state: the view the page polls every few seconds.
#include <fmt/format.h>

#include "app/api.h"
#include "app/app.h"
#include "app/handlers.h"
#include "app/schedule.h"
#include "app/version.h"
#include "base/text.h"
#include "console/controls.h"

namespace lanwo::app {

Json accountView(App& app, const mp::Account& a, const std::string& activeId) {
  // The full token and the cookies never leave the store through the API.
  std::string tail = a.token.size() > 6 ? "…" + a.token.substr(a.token.size() - 6) : a.token;
  return Json{{"id", a.id},
              {"nickName", a.nickName},
              {"userName", a.userName},
              {"headImg", a.headImg},
              {"valid", a.valid},
              {"source", a.source},
              {"note", a.note},
              {"loginAt", a.loginAt.rfc3339()},
              {"lastCheck", a.lastCheck.rfc3339()},
              {"profileDir", a.profileDir},
              {"videoDir", a.videoDir},
              {"publishLimit", a.publishLimit},
              {"published", a.published},
              {"disabled", a.disabled},
              {"group", a.group},
              {"tokenTail", tail},
              {"active", a.id == activeId},
              {"sessionAlive", app.sessionAlive(a.id)}};
}

std::string stateViewText(App& app) {
  // Each piece is read under its own lock. The view is written piece by piece so the tasks,
  // by far its largest part, can be joined from their kept texts: a finished task never
  // changes, so its text is made once.
  mp::Settings settings = app.settings();
  std::vector<mp::Account> accounts = app.store().Accounts();
  std::string activeId = app.store().ActiveID();
  Json accs = Json::array();
  for (const auto& a : accounts) accs.push_back(accountView(app, a, activeId));
  lbrowser::BrowserStatus bs = app.browserStatus();
  std::vector<LogLine> logs = app.Logs();
  auto tasks = app.tasks().RecentJSON();
  Json settingsJ = settingsView(settings);
  std::string endpoints = toJSON(settingsJ["endpoints"]);

  std::string logsText = "[";
  for (size_t i = 0; i < logs.size(); ++i) {
    if (i) logsText += ',';
    logsText += toJSON(logLineJSON(logs[i]));
  }
  logsText += ']';

  size_t taskBytes = 0;
  for (const auto& t : tasks) taskBytes += t->size() + 1;

  std::string out;
  out.reserve(taskBytes + logsText.size() + 4096);
  out += "{\"version\":";
  out += toJSON(Json(kVersion));
  out += ",\"accounts\":";
  out += toJSON(accs);
  out += ",\"activeId\":";
  out += toJSON(Json(activeId));
  out += ",\"settings\":";
  out += toJSON(settingsJ);
  out += ",\"browser\":";
  out += toJSON(lbrowser::browserStatusJSON(bs));
  out += ",\"logs\":";
  out += logsText;
  out += ",\"tasks\":[";
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (i) out += ',';
    out += *tasks[i];
  }
  out += "],\"workDir\":";
  out += toJSON(Json(app.workDir));
  out += ",\"dataDir\":";
  out += toJSON(Json(app.dataDir));
  out += ",\"mock\":";
  out += app.mockRunning() ? "true" : "false";
  out += ",\"endpoints\":";
  out += endpoints;
  // The live batch: a reloaded page shows it running, with its stop button.
  // The browsers open under the budget (the accounts' sessionAlive says whose).
  auto n = app.logins().CountBrowsers();
  out += ",\"browsers\":";
  out += toJSON(Json{{"open", n.open}, {"inUse", n.inUse}, {"limit", n.limit}});
  // What the person at the machine is needed for: the banners.
  Json alerts = Json::array();
  for (const auto& a : app.attention().list()) alerts.push_back(alertJSON(a));
  out += ",\"alerts\":";
  out += toJSON(alerts);
  // The daily run: its options, next run and last result.
  out += ",\"schedule\":";
  out += toJSON(scheduleView(app, settings.schedule));
  // Each account's last flow check.
  Json checks = Json::object();
  for (const auto& [id, r] : app.checks().last()) checks[id] = checkRecordJSON(r);
  out += ",\"checks\":";
  out += toJSON(checks);
  // The console's controls found only by what a person sees (the page may have changed).
  Json finds = Json::object();
  for (const auto& [name, n] : console::FallbackCounts()) finds[name] = n;
  out += ",\"fallbackFinds\":";
  out += toJSON(finds);
  out += ",\"desktopNotify\":";
  out += app.desktopNotifications() ? "true" : "false";
  out += ",\"batch\":";
  out += toJSON(Json{{"taskId", app.liveBatch().taskId()}, {"stopping", app.liveBatch().stopping()}});
  out += '}';
  return out;
}

std::string stateViewTag(App& app) {
  // Building the view starts the mock server when the stored settings ask for it (which
  // moves the App's version on); the tag is made as of after that, as the view would be.
  if (!app.mockRunning()) (void)app.settings();
  // Every piece of the view is either fixed for the run (the version, the folders) or kept
  // by one of these, each of which moves its number on after every change it makes; the
  // live sessions have no version (a browser may end at any moment), so their bits are part
  // of the tag itself (the login manager caches each probe for 2 s).
  std::string alive;
  for (const auto& a : app.store().Accounts()) alive += app.sessionAlive(a.id) ? '1' : '0';
  auto n = app.logins().CountBrowsers();
  return fmt::format("\"{}-{}-{}-{}-{}-{}-{}-{}.{}-{}-{}-{}\"", app.runId, app.store().Version(), app.tasks().Version(),
                     app.Version(), app.provisioner().StatusVersion(), app.liveBatch().Version(), alive, n.open, n.inUse,
                     app.attention().Version(), app.checks().Version(), console::FallbackTotal());
}

namespace {

// If-None-Match holds tag (weak comparison: a "W/" prefix is ignored) or "*".
bool noneMatchHolds(const http::Request& req, std::string_view tag) {
  for (const std::string& value : req.headers.values("If-None-Match")) {
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string item = trimSpace(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (item == "*") return true;
      if (item.starts_with("W/")) item.erase(0, 2);
      if (item == tag) return true;
    }
  }
  return false;
}

}  // namespace

http::Response handleState(App& app, const http::Request& req) {
  if (req.method != "GET") return fail(405, "只支持 GET");
  // The tag is read before the view is built: a change made in between can only leave the
  // tag older than the view, so the next poll gets the view again; a poll is never told
  // "not modified" about a view it has not seen.
  std::string tag = stateViewTag(app);
  if (noneMatchHolds(req, tag)) {
    http::Response r;
    r.status = 304;
    r.headers.set("ETag", tag);
    r.headers.set("Cache-Control", "no-store");
    return r;
  }
  http::Response r = writeJSONText(200, stateViewText(app));
  r.headers.set("ETag", tag);
  return r;
}

}  // namespace lanwo::app
