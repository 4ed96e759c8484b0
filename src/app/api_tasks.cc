// Background task endpoints: poll one, list all, stop one.
#include "app/api.h"
#include "app/app.h"
#include "app/handlers.h"

namespace lanwo::app {

http::Response handleTask(App& app, const http::Request& req) {
  auto t = app.tasks().GetJSON(req.query("id"));
  if (!t) return fail(404, "任务不存在");
  return writeJSONText(200, **t);
}

http::Response handleTasks(App& app, const http::Request& /*req*/) {
  auto tasks = app.tasks().RecentJSON();
  size_t n = 2;
  for (const auto& t : tasks) n += t->size() + 1;
  std::string out;
  out.reserve(n);
  out += '[';
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (i) out += ',';
    out += *tasks[i];
  }
  out += ']';
  return writeJSONText(200, std::move(out));
}

http::Response handleTaskStop(App& app, const http::Request& req) {
  std::string id;
  if (!decodeJSON(req, [&](ObjectReader& r) { r.field("id", id); })) return fail(400, "参数格式错误");
  // The live batch's first stop lets the video under way finish ("当前这条发完就停"); its
  // second stops it at once.
  if (app.liveBatch().stop(id) == LiveBatch::Stop::Gentle) {
    app.logf("已请求停止批量任务 {}：当前这条发完就停（再点一次停止会立即停下）", id);
    return writeJSON(200, Json{{"stopping", true}, {"gentle", true}});
  }
  if (!app.tasks().Cancel(id)) return fail(400, "这个任务不在运行中");
  app.logf("已请求停止任务 {}", id);
  return writeJSON(200, Json{{"stopping", true}});
}

}  // namespace lanwo::app
