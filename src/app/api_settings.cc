// Settings, auto switch and the application log.
#include <map>

#include <fmt/format.h>

#include "app/api.h"
#include "app/app.h"
#include "app/handlers.h"
#include "app/robot.h"
#include "base/text.h"

namespace lanwo::app {

namespace {

// The endpoints table holds 8 names by default; a few more fit, an unbounded number not.
constexpr size_t kMaxEndpoints = 64;

// The 400 answer for a text of the settings that is too long, or for too many endpoints
// (counted with the default names the table always gets); nothing when the settings fit.
std::optional<http::Response> refuseOversizedSettings(const mp::Settings& s) {
  size_t names = s.endpoints.size();
  for (const auto& [name, path] : mp::defaultEndpoints()) names += s.endpoints.contains(name) ? 0 : 1;
  if (names > kMaxEndpoints) return fail(400, fmt::format("参数格式错误: endpoints 项数过多（最多 {} 项）", kMaxEndpoints));
  std::vector<BoundedText> texts = {{"browserPath", s.browserPath, kMaxPathBytes},
                                    {"downloadUrl", s.downloadUrl, kMaxURLBytes},
                                    {"loginUrl", s.loginUrl, kMaxURLBytes},
                                    {"robotUrl", s.robotUrl, kMaxURLBytes},
                                    {"robotKind", s.robotKind, kMaxNameBytes}};
  for (const auto& [name, path] : s.endpoints) texts.push_back({"endpoints 名称", name, kMaxNameBytes});
  if (auto r = refuseLongText(texts)) return r;
  texts.clear();
  for (const auto& [name, path] : s.endpoints) texts.push_back({"endpoints." + name, path, kMaxURLBytes});
  return refuseLongText(texts);
}

}  // namespace

Json settingsView(const mp::Settings& s) {
  Json j = mp::settingsJSON(s);
  j["robotUrl"] = maskRobotAddress(s.robotUrl);
  return j;
}

http::Response handleSettings(App& app, const http::Request& req) {
  if (req.method == "GET") return writeJSON(200, settingsView(app.store().Settings()));
  if (req.method != "POST") return fail(405, "只支持 GET/POST");

  // The body replaces every setting: members it lacks count as empty, false or 0 (and then
  // get the defaults that SetSettings fills in). The endpoints table is the exception: the
  // dialog shows a few of its entries, so the body's entries replace those it names and the
  // others (an override edited by hand into the file, say) stay as stored; an entry sent
  // empty goes back to its default.
  mp::Settings s;
  s.keepBrowser = false;
  s.timeoutSec = 0;
  s.maxBrowsers = 0;
  s.endpoints.clear();
  auto v = decodeJSONValue(req);
  if (!v) return fail(400, "参数格式错误: " + v.error().message());
  if (auto st = mp::readSettings(*v, s); !st) return fail(400, "参数格式错误: " + st.error().message());
  if (auto r = refuseOversizedSettings(s)) return *r;
  // The robot address comes back masked as the page was given it: then the stored one stays;
  // anything else is a new address.
  const mp::Settings before = app.store().Settings();
  const bool keepRobot = !s.robotUrl.empty() && s.robotUrl == maskRobotAddress(before.robotUrl);
  if (auto problem = robotAddressProblem(keepRobot ? before.robotUrl : s.robotUrl, s.robotKind); !problem.empty())
    return fail(400, problem);

  // autoSwitch changes only through /api/settings/autoswitch, the daily run only through
  // /api/schedule; they are carried over under the store's lock, so a change made meanwhile
  // is kept.
  std::string browserPath = s.browserPath;
  auto saved = app.store().UpdateSettings([&](mp::Settings& stored) {
    bool autoSwitch = stored.autoSwitch;
    std::string robot = stored.robotUrl;
    mp::Schedule schedule = stored.schedule;
    std::map<std::string, std::string> endpoints = stored.endpoints;
    for (auto& [name, path] : s.endpoints) endpoints[name] = path;
    stored = std::move(s);
    stored.endpoints = std::move(endpoints);
    stored.autoSwitch = autoSwitch;
    if (keepRobot) stored.robotUrl = robot;
    stored.schedule = std::move(schedule);
  });
  if (!saved) return fail(500, saved.error().message());

  app.provisioner().BrowserPathChanged(browserPath);
  app.log("设置已更新");
  return writeJSON(200, settingsView(*saved));
}

http::Response handleAutoSwitch(App& app, const http::Request& req) {
  bool on = false;
  if (!decodeJSON(req, [&](ObjectReader& r) { r.field("on", on); })) return fail(400, "参数格式错误");
  auto saved = app.store().UpdateSettings([&](mp::Settings& stored) { stored.autoSwitch = on; });
  if (!saved) return fail(500, saved.error().message());
  app.log(on ? "已开启：发满一个号自动切换下一个" : "已关闭：始终用当前公众号发布");
  return writeJSON(200, Json{{"autoSwitch", on}});
}

http::Response handleLogs(App& app, const http::Request& /*req*/) {
  Json list = Json::array();
  for (const auto& l : app.Logs()) list.push_back(logLineJSON(l));
  return writeJSON(200, list);
}

http::Response handleLogsClear(App& app, const http::Request& /*req*/) {
  app.ClearLogs();
  return okJSON();
}

}  // namespace lanwo::app
