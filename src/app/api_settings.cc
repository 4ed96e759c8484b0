// Settings, auto switch and the application log.
#include "app/api.h"
#include "app/app.h"
#include "app/handlers.h"
#include "base/text.h"

namespace lanwo::app {

http::Response handleSettings(App& app, const http::Request& req) {
  if (req.method == "GET") return writeJSON(200, mp::settingsJSON(app.store().Settings()));
  if (req.method != "POST") return fail(405, "只支持 GET/POST");

  // The body replaces every setting: members it lacks count as empty, false or 0 (and then
  // get the defaults that SetSettings fills in).
  mp::Settings s;
  s.keepBrowser = false;
  s.timeoutSec = 0;
  s.endpoints.clear();
  auto v = decodeJSONValue(req);
  if (!v) return fail(400, "参数格式错误: " + v.error().message());
  if (auto st = mp::readSettings(*v, s); !st) return fail(400, "参数格式错误: " + st.error().message());

  // autoSwitch changes only through /api/settings/autoswitch.
  s.autoSwitch = app.store().Settings().autoSwitch;
  std::string browserPath = s.browserPath;
  if (auto st = app.store().SetSettings(std::move(s)); !st) return fail(500, st.error().message());

  app.provisioner().BrowserPathChanged(browserPath);
  app.log("设置已更新");
  return writeJSON(200, mp::settingsJSON(app.store().Settings()));
}

http::Response handleAutoSwitch(App& app, const http::Request& req) {
  bool on = false;
  if (!decodeJSON(req, [&](ObjectReader& r) { r.field("on", on); })) return fail(400, "参数格式错误");
  mp::Settings s = app.store().Settings();
  s.autoSwitch = on;
  if (auto st = app.store().SetSettings(std::move(s)); !st) return fail(500, st.error().message());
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
