// The flow check ("巡检") on demand and its daily time.
#include <fmt/format.h>

#include "app/api.h"
#include "app/app.h"
#include "app/flowcheck.h"
#include "app/handlers.h"
#include "app/schedule.h"
#include "base/text.h"
#include "batch/plan.h"

namespace lanwo::app {

namespace {

constexpr size_t kMaxCheckAccounts = 500;

// Both handlers read the list through this, so they share one key for it.
bool readIds(ObjectReader& r, std::vector<std::string>& ids) {
  r.field("accountIds", ids);
  return r.ok();
}

}  // namespace

http::Response handleCheck(App& app, const http::Request& req) {
  if (req.method != "POST") return fail(405, "只支持 POST");
  std::vector<std::string> ids;
  if (!decodeJSON(req, [&](ObjectReader& r) { readIds(r, ids); })) return fail(400, "参数格式错误");
  // Only the upper bound is checked here; an empty list is passed on to startFlowChecks, whereas
  // the daily setting refuses one when it is switched on.
  if (ids.size() > kMaxCheckAccounts) return fail(400, "一次巡检的号太多了");
  CheckStart c = startFlowChecks(app, ids);
  if (c.status != 200) return fail(c.status, c.error);
  return writeJSON(200, Json{{"taskId", c.taskId}});
}

http::Response handleCheckDaily(App& app, const http::Request& req) {
  if (req.method != "POST") return fail(405, "只支持 POST");
  bool on = false;
  std::string time;
  std::vector<std::string> ids;
  if (!decodeJSON(req, [&](ObjectReader& r) {
        r.field("on", on);
        r.field("time", time);
        readIds(r, ids);
      }))
    return fail(400, "参数格式错误");
  time = trimSpace(time);
  int h = 0, m = 0;
  // The parsed hour and minute serve only as a check; the trimmed text is what gets saved.
  // Switching off needs neither a valid time nor any account.
  if (on && !batch::parseClock(time, h, m)) return fail(400, "每天的时间要写成 07:30 这样");
  if (on && ids.empty()) return fail(400, "请先勾选要每天巡检的公众号");
  if (ids.size() > kMaxCheckAccounts) return fail(400, "巡检的号太多了");
  // One unknown id refuses the whole request, before anything is saved.
  for (const auto& id : ids)
    if (!app.store().Get(id)) return fail(400, "账号不存在");
  const Time now = app.now();
  auto saved = app.store().UpdateSettings([&](mp::Settings& st) {
    st.schedule.checkOn = on;
    st.schedule.checkTime = time;
    st.schedule.checkIds = ids;
    // Called after the new values are in place and inside the same update, so its mark is saved
    // together with them.
    Scheduler::markCheckSaved(st.schedule, now);
  });
  if (!saved) return fail(500, saved.error().message());
  if (on)
    app.logf("已设置每天 {} 巡检 {} 个号", time, ids.size());
  else
    app.log("已关闭每天定时巡检");
  return writeJSON(200, scheduleView(app, saved->schedule));
}

}  // namespace lanwo::app
