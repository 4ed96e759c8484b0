// The accounts pane's bulk endpoints: per-account options, reordering, one action over many
// selected accounts, and checking the logins of many accounts in one task.
#include <optional>

#include <fmt/format.h>

#include "app/api.h"
#include "app/app.h"
#include "app/app_client.h"
#include "app/handlers.h"
#include "base/text.h"

namespace lanwo::app {

http::Response handleAccountOptions(App& app, const http::Request& req) {
  std::string id;
  // The optionals tell a field that was left out (nullopt) from one sent as false or as an empty
  // string, and the store receives that difference unchanged.
  std::optional<bool> disabled;
  std::optional<std::string> group, note;
  if (!decodeJSON(req, [&](ObjectReader& r) {
        r.field("id", id);
        r.field("disabled", disabled);
        r.field("group", group);
        r.field("note", note);
      }))
    return fail(400, "参数格式错误");
  // A text left out is measured as empty and so passes. The check looks at the strings through
  // views, so it has to come before they are moved into the store call.
  if (auto r = refuseLongText({{"group", group ? *group : std::string_view(), kMaxNoteBytes},
                               {"note", note ? *note : std::string_view(), kMaxNoteBytes}}))
    return *r;
  if (auto st = app.store().SetAccountOptions(id, disabled, std::move(group), std::move(note)); !st)
    return fail(400, st.error().message());
  return okJSON();
}

http::Response handleAccountMove(App& app, const http::Request& req) {
  std::string id;
  // Zero is not a legal direction, so a dir that was never set is refused by the check below.
  int64_t dir = 0;
  if (!decodeJSON(req, [&](ObjectReader& r) {
        r.field("id", id);
        r.field("dir", dir);
      }))
    return fail(400, "参数格式错误");
  // This runs on the 64-bit value before the cast to int, so a huge number cannot be narrowed into
  // a legal -1 or 1.
  if (dir != -1 && dir != 1) return fail(400, "dir 只能是 -1 或 1");
  if (auto st = app.store().MoveAccount(id, static_cast<int>(dir)); !st) return fail(400, st.error().message());
  return okJSON();
}

namespace {

enum class BatchAction { group, quota, reset, remove, enable, disable };

// Names match exactly, and an unknown one gives nullopt so that the handler can refuse it before
// touching an account. "delete" maps to remove because delete is a C++ keyword.
std::optional<BatchAction> batchAction(const std::string& name) {
  if (name == "group") return BatchAction::group;
  if (name == "quota") return BatchAction::quota;
  if (name == "reset") return BatchAction::reset;
  if (name == "delete") return BatchAction::remove;
  if (name == "enable") return BatchAction::enable;
  if (name == "disable") return BatchAction::disable;
  return std::nullopt;
}

// Applies one action to one account. Only group reads value and only quota reads number; the other
// actions ignore both. In SetAccountOptions a nullopt stands for an option this action does not
// set.
Status applyBatch(App& app, BatchAction action, const std::string& id, const std::string& value, int64_t number) {
  mp::Store& s = app.store();
  switch (action) {
    case BatchAction::group: return s.SetAccountOptions(id, std::nullopt, value, std::nullopt);
    case BatchAction::quota: return s.SetQuota(id, number);
    case BatchAction::reset: return s.ResetPublished(id);
    case BatchAction::remove:
      // Removal goes through App, not straight to the store as the other actions do; keep it that
      // way when adding cases.
      return app.RemoveAccount(id);
    // The stored flag is "disabled", so enabling passes false and disabling passes true.
    case BatchAction::enable: return s.SetAccountOptions(id, false, std::nullopt, std::nullopt);
    case BatchAction::disable: return s.SetAccountOptions(id, true, std::nullopt, std::nullopt);
  }
  // The switch has a case for each enumerator, so this is reached only if a new one is added
  // without a case.
  return Ok();
}

std::string batchLine(BatchAction action, int done, const std::string& value, int64_t number) {
  switch (action) {
    case BatchAction::group: return fmt::format("批量把 {} 个账号分组设为「{}」", done, value);
    case BatchAction::quota: return fmt::format("批量设置 {} 个账号的发布数量为 {}", done, number);
    case BatchAction::reset: return fmt::format("批量清零 {} 个账号的已发数", done);
    case BatchAction::remove: return fmt::format("批量删除 {} 个账号", done);
    case BatchAction::enable: return fmt::format("批量设置 {} 个账号参与发布", done);
    case BatchAction::disable: return fmt::format("批量取消 {} 个账号的参与发布", done);
  }
  return "";
}

struct Checked {
  std::string id, name;
};

}  // namespace

// Runs the action account by account. A failure is collected and the loop goes on, so changes
// already made stay: with three ids of which the second fails, the answer has done 2, failed 1 and
// one message in errors.
http::Response handleAccountsBatch(App& app, const http::Request& req) {
  std::vector<std::string> ids;
  std::string action, value;
  int64_t number = 0;
  if (!decodeJSON(req, [&](ObjectReader& r) {
        r.field("ids", ids);
        r.field("action", action);
        r.field("value", value);
        r.field("number", number);
      }))
    return fail(400, "参数格式错误");
  if (ids.empty()) return fail(400, "没有选中任何账号");
  auto act = batchAction(action);
  if (!act) return fail(400, "不认识的批量操作: " + cutText(action, 64));
  // The group action stores value as every selected account's group.
  if (auto r = refuseLongText({{"value", value, kMaxNoteBytes}})) return *r;
  int done = 0;
  Json errors = Json::array();
  for (const auto& id : ids) {
    if (auto st = applyBatch(app, *act, id, value, number); !st) {
      errors.push_back(st.error().message());
    } else {
      done++;
    }
  }
  app.log(batchLine(*act, done, value, number));
  // The number of failures is read here, before errors is moved into the answer on the next line.
  Json out{{"done", done}, {"failed", errors.size()}};
  if (!errors.empty()) out["errors"] = std::move(errors);
  return writeJSON(200, out);
}

http::Response handleAccountsVerifyAll(App& app, const http::Request& req) {
  std::vector<std::string> ids;
  // A body that does not decode is not refused: it counts as an empty list, which means all
  // accounts. The clear drops ids read before the decoding failed.
  if (!decodeJSON(req, [&](ObjectReader& r) { r.field("ids", ids); })) ids.clear();
  std::vector<Checked> list;
  if (!ids.empty()) {
    // Ids the store does not know are dropped here; if none is left, the request is refused below
    // and does not widen to all accounts.
    for (const auto& id : ids)
      if (auto a = app.store().Get(id)) list.push_back({a->id, a->Display()});
  } else {
    for (const auto& a : app.store().Accounts()) list.push_back({a.id, a.Display()});
  }
  if (list.empty()) return fail(400, "没有可检查的账号");
  // Taken before list is moved into the task. The title and the lambda are arguments of one call,
  // whose evaluation order is not fixed, so list.size() in the title could see an emptied list.
  const size_t n = list.size();
  std::string tid = app.tasks().Start(
      "verifyall", fmt::format("检查登录态（{} 个账号）", n),
      [&app, list = std::move(list)](const Ctx& ctx, const Logger& log) -> Result<std::string> {
        int valid = 0, lapsed = 0;
        for (size_t i = 0; i < list.size(); i++) {
          // A stop is noticed here between two accounts; the summary then covers just those
          // checked so far.
          if (ctx->done()) break;
          // The account is read again because it may have been removed or changed since the list
          // was made. One that is gone counts as neither valid nor lapsed.
          auto acc = app.store().Get(list[i].id);
          if (!acc) continue;
          log(fmt::format("[{}/{}] {}", i + 1, list.size(), acc->Display()));
          mp::Client c = clientForTask(app, log, *acc);
          auto name = verifyAndStore(app, c, ctx, *acc, log);
          if (!name) {
            log("  ✗ " + name.error().message());
            lapsed++;
            continue;
          }
          // An empty name is still a success: the login is valid, there is just no name to show.
          log(name->empty() ? std::string("  ✓ 有效") : "  ✓ 有效（" + *name + "）");
          valid++;
        }
        if (lapsed == 0) return fmt::format("检查完成：{} 个全部有效", valid);
        return fmt::format("检查完成：{} 个有效，{} 个失效", valid, lapsed);
      });
  return writeJSON(200, Json{{"taskId", tid}, {"count", n}});
}

}  // namespace lanwo::app
