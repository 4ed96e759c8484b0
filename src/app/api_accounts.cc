// The account and login endpoints: QR-code login, selecting, removing, checking and
// switching accounts, and opening an account's browser in the background.
#include <chrono>

#include <fmt/format.h>

#include "app/api.h"
#include "app/app.h"
#include "app/app_client.h"
#include "app/handlers.h"
#include "console/entry.h"
#include "console/switch.h"

namespace lanwo::app {

using namespace std::chrono_literals;

namespace {

// Reads {"id": …} into id; false when the body cannot be decoded.
bool decodeID(const http::Request& req, std::string& id) {
  // An object without an id still decodes and leaves id untouched, so true does not mean that an
  // id was given.
  return static_cast<bool>(decodeJSON(req, [&](ObjectReader& r) { r.field("id", id); }));
}

}  // namespace

// The context limits Start alone to five minutes, or less if the app closes. It is cancelled as
// soon as Start returns, so nothing that must outlive the call may depend on it.
http::Response handleLoginStart(App& app, const http::Request& /*req*/) {
  auto [ctx, cancel] = Context::withTimeout(app.closing(), 5min);
  auto id = app.logins().Start(ctx);
  cancel();
  if (!id) return fail(500, id.error().message());
  return writeJSON(200, Json{{"sessionId", *id}});
}

http::Response handleLoginPoll(App& app, const http::Request& req) {
  auto st = app.logins().Poll(req.query("id"));
  if (!st) return fail(404, "登录会话不存在");
  return writeJSON(200, console::loginStateJSON(*st));
}

http::Response handleLoginCancel(App& app, const http::Request& req) {
  std::string id;
  // Cancelling answers ok even for an unreadable body. The id is cleared because a failed decode
  // may already have written to it.
  if (!decodeID(req, id)) id.clear();
  app.logins().Cancel(id);
  return okJSON();
}

http::Response handleAccountActive(App& app, const http::Request& req) {
  std::string id;
  if (!decodeID(req, id)) return fail(400, "参数格式错误");
  if (auto st = app.store().SetActive(id); !st) return fail(400, st.error().message());
  auto a = app.store().Get(id);
  // Falls back to the bare id if the account can no longer be read after being made active.
  app.logf("当前公众号切换为「{}」", a ? a->Display() : id);
  return writeJSON(200, Json{{"activeId", id}});
}

http::Response handleAccountRemove(App& app, const http::Request& req) {
  std::string id;
  if (!decodeID(req, id)) return fail(400, "参数格式错误");
  // Read before the removal, both to answer 404 for an unknown id and because the log line
  // afterwards still needs the display name.
  auto a = app.store().Get(id);
  if (!a) return fail(404, "账号不存在");
  if (auto st = app.RemoveAccount(id); !st) return fail(500, st.error().message());
  app.logf("已删除账号「{}」", a->Display());
  return okJSON();
}

// Answers at once with a task id; the session check runs in the task, and its outcome is the
// task's result. The task can outlive this call, so it captures its own copy of the account.
http::Response handleAccountVerify(App& app, const http::Request& req) {
  std::string id;
  if (!decodeID(req, id)) return fail(400, "参数格式错误");
  auto a = app.store().Get(id);
  if (!a) return fail(404, "账号不存在");
  std::string tid = app.tasks().Start(
      "verify", "检查登录态：" + a->Display(), [&app, acc = *a](const Ctx& ctx, const Logger& log) -> Result<std::string> {
        mp::Client c = clientForTask(app, log, acc);
        // The session is read from the account's browser, whose console tab is put in front
        // for whatever the user or the next flow does there.
        if (auto b = app.logins().Browser(acc.id)) {
          // Failing to bring the tab to the front is only logged, since the check itself can go on
          // without it.
          if (auto front = b->BringToFront(ctx); !front) log("⚠ " + front.error().message());
        }
        log("请求 " + c.Base);
        // The refresh comes before verifyAndStore so that the check runs after any newer session
        // values have been taken. Any outcome other than taken is not an error here, and the check
        // still goes ahead.
        if (console::refreshAsAccount(c, ctx, acc, log) == console::Refresh::taken) log("已从浏览器刷新 token 与加密字段");
        auto name = verifyAndStore(app, c, ctx, acc, log);
        if (!name) return Err(name.error());
        // An empty name still counts as a valid session; the result text just leaves the name out.
        return name->empty() ? std::string("登录态有效") : "登录态有效（" + *name + "）";
      });
  return writeJSON(200, Json{{"taskId", tid}});
}

// The task's result is itself JSON text, an array of switch options, so whoever reads the task has
// to parse that string again.
http::Response handleAccountSwitchable(App& app, const http::Request& req) {
  auto a = app.store().Get(req.query("id"));
  if (!a) return fail(404, "账号不存在");
  std::string tid = app.tasks().Start(
      "switchable", "获取可切换公众号：" + a->Display(),
      [&app, acc = *a](const Ctx& ctx, const Logger& log) -> Result<std::string> {
        auto b = app.logins().EnsureBrowser(ctx, acc);
        if (!b) return Err(b.error().wrap("打开浏览器失败: "));
        log("打开后台首页，读取「切换账号」列表…");
        // The home page has to be entered first, because the list of accounts is read from it.
        LW_CHECK(console::enterHome(**b, ctx, log));
        LW_TRY(auto list, console::SwitchableAccounts(**b, ctx, log));
        log(fmt::format("这个登录态下能切 {} 个公众号", list.size()));
        Json out = Json::array();
        for (auto& o : list) out.push_back(console::switchOptionJSON(o));
        try {
          return out.dump();
        } catch (const std::exception&) {
          // If the list cannot be written as JSON, the task still succeeds with an empty array;
          // the count logged above keeps the real number.
          return std::string("[]");
        }
      });
  return writeJSON(200, Json{{"taskId", tid}});
}

http::Response handleAccountSwitch(App& app, const http::Request& req) {
  std::string id, userName, nickName;
  if (!decodeJSON(req, [&](ObjectReader& r) {
        r.field("id", id);
        r.field("userName", userName);
        r.field("nickName", nickName);
      }))
    return fail(400, "参数格式错误");
  // Checked before the task starts, because the name goes into the task's title and on to
  // switchAndStore. 256 bytes pass, 257 are answered with 400.
  if (auto r = refuseLongText({{"nickName", nickName, kMaxNameBytes}})) return *r;
  auto a = app.store().Get(id);
  if (!a) return fail(404, "账号不存在");
  std::string tid = app.tasks().Start(
      "switch", "切换公众号：" + nickName,
      [&app, acc = *a, nickName](const Ctx& ctx, const Logger& log) -> Result<std::string> {
        auto b = app.logins().EnsureBrowser(ctx, acc);
        if (!b) return Err(b.error().wrap("打开浏览器失败: "));
        return console::switchAndStore(**b, ctx, app.store(), acc, nickName, log);
      });
  return writeJSON(200, Json{{"taskId", tid}});
}

// Runs as background work rather than as a task, so the answer carries no task id and ok means
// only that the work was handed over. Failures appear just in the application log, and the context
// given to the work is bounded by three minutes.
http::Response handleAccountSignBrowser(App& app, const http::Request& req) {
  std::string id;
  if (!decodeID(req, id)) return fail(400, "参数格式错误");
  auto a = app.store().Get(id);
  if (!a) return fail(404, "账号不存在");
  app.runInBackground(3min, [&app, acc = *a](const Ctx& ctx) {
    auto b = app.logins().EnsureBrowser(ctx, acc);
    if (!b) {
      app.logf("打开签名浏览器失败: {}", b.error().message());
      return;
    }
    // Opened for the user to look at or scan: its console tab in front, and left open a while
    // whatever the browser budget says.
    app.logins().KeepOpen(*b, std::chrono::minutes(10));
    // A tab that will not come to the front is only a warning: the browser is open by now, so the
    // ready line still follows.
    if (auto front = (*b)->BringToFront(ctx); !front) app.logf("⚠ 签名浏览器：{}", front.error().message());
    app.logf("签名浏览器已就绪：{}", acc.Display());
  });
  return okJSON();
}

}  // namespace lanwo::app
