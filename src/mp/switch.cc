// Switching the session to another account of the same login: the list of switchable
// accounts and the switch, each with the account's browser as fallback.
#include "http/message.h"
#include "mp/client.h"

namespace lanwo::mp {

// The members use the same names that kAccountListScript gives its entries, not the snake_case
// ones parseAccountList reads. The token goes out in full.
Json switchableAccountJSON(const SwitchableAccount& a) {
  return Json{{"nickName", a.NickName}, {"userName", a.UserName}, {"headImg", a.HeadImg}, {"token", a.Token}};
}

// Gathers entries from every place in the answer where a list may sit, in the order tried. A
// missing key or a value that is not an array adds nothing, and an account listed under two keys
// comes out twice. An empty result means that no usable entry was found.
std::vector<SwitchableAccount> parseAccountList(const Json& obj) {
  std::vector<SwitchableAccount> out;
  auto take = [&](const Json* arr) {
    if (!arr || !arr->is_array()) return;
    for (const auto& e : *arr) {
      if (!e.is_object()) continue;
      SwitchableAccount a;
      a.NickName = toStr(member(e, "nick_name"));
      if (a.NickName.empty()) a.NickName = toStr(member(e, "nickname"));
      a.UserName = toStr(member(e, "user_name"));
      if (a.UserName.empty()) a.UserName = toStr(member(e, "username"));
      a.HeadImg = toStr(member(e, "head_img"));
      a.Token = toStr(member(e, "token"));
      // An entry needs at least one of its two names to be kept; a token or picture alone is not
      // enough.
      if (a.NickName.empty() && a.UserName.empty()) continue;
      out.push_back(std::move(a));
    }
  };
  for (auto k : {"list", "account_list", "accounts", "biz_list"}) take(member(obj, k));
  if (const Json* d = member(obj, "data"); d && d->is_object()) {
    take(member(*d, "list"));
    take(member(*d, "account_list"));
  }
  return out;
}

namespace {

// Reads the switchable accounts out of the console page's own data object.
constexpr const char* kAccountListScript = R"JS((function () {
  try {
    var w = window.wx || {};
    var d = w.cgiData || w.data || null;
    var out = [];
    if (!d) return JSON.stringify(out);
    var s = function (v) { return (v === undefined || v === null) ? '' : String(v); };
    var keys = ['account_list', 'list', 'accounts'];
    for (var k = 0; k < keys.length; k++) {
      var a = d[keys[k]];
      if (!Array.isArray(a)) continue;
      for (var i = 0; i < a.length; i++) {
        var e = a[i] || {};
        out.push({
          nickName: s(e.nick_name || e.nickname),
          userName: s(e.user_name || e.username),
          headImg: s(e.head_img || e.headimgurl),
          token: s(e.token)
        });
      }
    }
    return JSON.stringify(out);
  } catch (e) {
    return '[]';
  }
})())JS";

}  // namespace

// Asks the endpoint first and the account's live browser second. An empty list from the endpoint
// counts as no answer, so it also leads to the browser. The second part of the result says which
// of the two delivered the list.
Result<SwitchableList> Client::ListSwitchable(const Ctx& ctx) const {
  auto answer = callJSON(ctx, "获取公众号列表", "accountList", Values{{"token", Token}});
  if (answer) {
    auto list = parseAccountList(*answer);
    if (!list.empty()) return SwitchableList{std::move(list), "protocol"};
  }
  if (Signer && Signer->Alive()) {
    if (auto text = Signer->Eval(ctx, kAccountListScript)) {
      // The script hands its array over as JSON text, so it has to be parsed here. A page without
      // data, or an exception in the script, gives "[]", which falls through to the errors below.
      if (auto v = parseJSON(*text); v && v->is_array()) {
        std::vector<SwitchableAccount> list;
        for (const auto& e : *v) {
          if (!e.is_object()) continue;
          list.push_back({toStr(member(e, "nickName")), toStr(member(e, "userName")), toStr(member(e, "headImg")),
                          toStr(member(e, "token"))});
        }
        if (!list.empty()) return SwitchableList{std::move(list), "browser"};
      }
    }
  }
  // A failed call is reported with its own error, even if the browser was tried after it; the
  // general message is for a call that succeeded but listed nobody.
  if (!answer) return Err(answer.error());
  return Err("没能获取到可切换的公众号列表（微信可能改了接口，可在设置里调整 accountList 端点）");
}

// Returns the token for the account userName. Token itself is not changed here, so the caller has
// to take up the returned value. As with the list, an answer without a token is followed by a try
// through the browser.
Result<std::string> Client::SwitchTo(const Ctx& ctx, const std::string& userName) const {
  if (userName.empty()) return Err("目标公众号原始ID为空");
  auto answer = callJSON(ctx, "切换公众号", "accountSwitch", Values{{"token", Token}, {"user_name", userName}});
  if (answer) {
    std::string t = toStr(member(*answer, "token"));
    if (t.empty()) t = toStr(member(*answer, "new_token"));
    if (!t.empty()) return t;
  }
  if (Signer && Signer->Alive()) {
    std::string url = Base + fmt::format("/cgi-bin/home?t=home/index&lang=zh_CN&token={}&user_name={}",
                                         http::queryEscape(Token), http::queryEscape(userName));
    if (Signer->Navigate(ctx, url)) {
      // The page gets two seconds after the navigation before its state is read; if the wait does
      // not run to its end, no snapshot is taken and the errors below apply.
      if (sleepFor(ctx, std::chrono::seconds(2))) {
        if (auto snap = Signer->Snapshot(ctx); snap && !snap->Token.empty()) return snap->Token;
      }
    }
  }
  if (!answer) return Err(answer.error());
  return Err("切换成功但没拿到新 token");
}

}  // namespace lanwo::mp
