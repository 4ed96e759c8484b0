// GET/POST /api/schedule: the daily run ("每天定时发布") as the batch dialog sets it.
#include <fmt/format.h>

#include "app/api.h"
#include "app/api_publish.h"
#include "app/app.h"
#include "app/handlers.h"
#include "app/schedule.h"
#include "base/text.h"
#include "batch/plan.h"

namespace lanwo::app {

// GET answers with the stored schedule as scheduleView shows it. POST reads a whole new schedule,
// checks it field by field and stores it only when every check passes, so a refused request
// changes nothing.
http::Response handleSchedule(App& app, const http::Request& req) {
  if (req.method == "GET") return writeJSON(200, scheduleView(app, app.store().Settings().schedule));
  if (req.method != "POST") return fail(405, "只支持 GET/POST");
  mp::Schedule in;
  if (!decodeJSON(req, [&](ObjectReader& r) {
        r.field("on", in.on);
        r.field("time", in.time);
        r.field("group", in.group);
        r.field("onlyUngrouped", in.onlyUngrouped);
        r.field("original", in.original);
        r.field("intervalMin", in.intervalMin);
        r.field("retry", in.retry);
        r.field("dayCap", in.dayCap);
      }))
    return fail(400, "参数格式错误");
  int h = 0, m = 0;
  in.time = trimSpace(in.time);
  // The clock text is checked only when the run is on, so the run can be switched off with an
  // empty or malformed time. h and m serve this check alone; the trimmed text is what gets stored.
  if (in.on && !batch::parseClock(in.time, h, m)) return fail(400, "每天的时间要写成 09:30 这样");
  if (in.dayCap < 0 || in.dayCap > 1000) return fail(400, "每个号每天最多条数要在 0 到 1000 之间（0 = 不限）");
  if (in.intervalMin < 0 || in.intervalMin > batch::kMaxIntervalMin) return fail(400, "每条间隔超出范围");
  if (in.retry < 0 || in.retry > 5) return fail(400, "失败重试次数要在 0 到 5 之间");
  if (in.group.size() > kMaxNameBytes) return fail(400, "分组名太长");
  const Time now = app.now();
  auto saved = app.store().UpdateSettings([&](mp::Settings& st) {
    // What became of the runs so far stays.
    in.lastDate = st.schedule.lastDate;
    in.lastAt = st.schedule.lastAt;
    in.lastResult = st.schedule.lastResult;
    // Comes after the three last-run fields are copied, so it sees the stored values and nothing
    // it sets in them is overwritten.
    Scheduler::markSaved(in, now);
    st.schedule = in;
  });
  if (!saved) return fail(500, saved.error().message());
  if (in.on)
    app.logf("已设置每天 {} 定时发布{}", in.time, in.dayCap > 0 ? fmt::format("（每个号每天最多 {} 条）", in.dayCap) : "");
  else
    app.log("已关闭每天定时发布");
  // Built from the settings the update returned, not from the request.
  return writeJSON(200, scheduleView(app, saved->schedule));
}

}  // namespace lanwo::app
