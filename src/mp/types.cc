#include "mp/types.h"

#include "mp/origin.h"

namespace lanwo::mp {

std::string Account::Display() const {
  if (!nickName.empty()) return nickName;
  if (!userName.empty()) return userName;
  return id;
}

Endpoints defaultEndpoints() {
  return {
      {"base", consoleOrigin()},
      {"home", "/cgi-bin/home?t=home/index&lang=zh_CN&token={token}"},
      {"uploadImage", "/cgi-bin/filetransfer?action=upload_material&f=json&scene=8&type=image&token={token}&lang=zh_CN"},
      {"createDraft", "/cgi-bin/operate_appmsg?t=ajax-response&sub=create&type=77&token={token}&lang=zh_CN"},
      {"publish", "/cgi-bin/freepublish/submit?token={token}&lang=zh_CN"},
      {"accountList", "/cgi-bin/switchaccount?action=list&token={token}&lang=zh_CN"},
      {"accountSwitch", "/cgi-bin/switchaccount?action=switch&token={token}&lang=zh_CN"},
      {"videoList", "/cgi-bin/appmsg?action=list_video&type=15&begin=0&count=20&token={token}&lang=zh_CN&f=json"},
  };
}

Settings defaultSettings() {
  Settings s;
  s.loginUrl = ConsoleRoot();
  s.endpoints = defaultEndpoints();
  return s;
}

Json cookieJSON(const Cookie& c) {
  return Json{{"name", c.name},         {"value", c.value},       {"domain", c.domain}, {"path", c.path},
              {"expires", c.expires},   {"httpOnly", c.httpOnly}, {"secure", c.secure}};
}

Json accountJSON(const Account& a) {
  Json cookies = nullptr;
  if (a.cookies) {
    cookies = Json::array();
    for (const auto& c : *a.cookies) cookies.push_back(cookieJSON(c));
  }
  return Json{{"id", a.id},
              {"nickName", a.nickName},
              {"userName", a.userName},
              {"headImg", a.headImg},
              {"token", a.token},
              {"cookies", cookies},
              {"profileDir", a.profileDir},
              {"source", a.source},
              {"loginAt", a.loginAt.rfc3339()},
              {"lastCheck", a.lastCheck.rfc3339()},
              {"valid", a.valid},
              {"note", a.note},
              {"videoDir", a.videoDir},
              {"publishLimit", a.publishLimit},
              {"published", a.published},
              {"disabled", a.disabled},
              {"group", a.group},
              {"sort", a.sort}};
}

Json settingsJSON(const Settings& s) {
  Json ep = Json::object();
  for (const auto& [k, v] : s.endpoints) ep[k] = v;  // std::map: ascending key order
  return Json{{"browserPath", s.browserPath}, {"downloadUrl", s.downloadUrl}, {"keepBrowser", s.keepBrowser},
              {"loginUrl", s.loginUrl},       {"draftOnly", s.draftOnly},     {"timeoutSec", s.timeoutSec},
              {"endpoints", ep},              {"mockMode", s.mockMode},       {"autoSwitch", s.autoSwitch}};
}

Json ledgerJSON(const LedgerEntry& e) {
  return Json{{"accountId", e.accountId}, {"nickName", e.nickName}, {"title", e.title},
              {"materialId", e.materialId}, {"at", e.at}};
}

Status readCookie(const Json& v, Cookie& out) {
  ObjectReader r(v, "Cookie");
  r.field("name", out.name);
  r.field("value", out.value);
  r.field("domain", out.domain);
  r.field("path", out.path);
  r.field("expires", out.expires);
  r.field("httpOnly", out.httpOnly);
  r.field("secure", out.secure);
  return r.status();
}

Status readAccount(const Json& v, Account& out) {
  ObjectReader r(v, "Account");
  r.field("id", out.id);
  r.field("nickName", out.nickName);
  r.field("userName", out.userName);
  r.field("headImg", out.headImg);
  r.field("token", out.token);
  if (const Json* c = r.find("cookies"); c && !c->is_null() && r.ok()) {
    if (!c->is_array()) {
      r.setError("json: cannot unmarshal " + jsonKind(*c) + " into field cookies of type []Cookie");
    } else {
      std::vector<Cookie> list;
      for (const auto& e : *c) {
        Cookie ck;
        if (auto s = readCookie(e, ck); !s) return s;
        list.push_back(std::move(ck));
      }
      out.cookies = std::move(list);
    }
  }
  r.field("profileDir", out.profileDir);
  r.field("source", out.source);
  r.field("loginAt", out.loginAt);
  r.field("lastCheck", out.lastCheck);
  r.field("valid", out.valid);
  r.field("note", out.note);
  r.field("videoDir", out.videoDir);
  r.field("publishLimit", out.publishLimit);
  r.field("published", out.published);
  r.field("disabled", out.disabled);
  r.field("group", out.group);
  r.field("sort", out.sort);
  return r.status();
}

Status readLedgerEntry(const Json& v, LedgerEntry& out) {
  ObjectReader r(v, "LedgerEntry");
  r.field("accountId", out.accountId);
  r.field("nickName", out.nickName);
  r.field("title", out.title);
  r.field("materialId", out.materialId);
  r.field("at", out.at);
  return r.status();
}

Status readSettings(const Json& v, Settings& out, bool* hasEndpoints) {
  ObjectReader r(v, "Settings");
  r.field("browserPath", out.browserPath);
  r.field("downloadUrl", out.downloadUrl);
  r.field("keepBrowser", out.keepBrowser);
  r.field("loginUrl", out.loginUrl);
  r.field("draftOnly", out.draftOnly);
  r.field("timeoutSec", out.timeoutSec);
  if (hasEndpoints) *hasEndpoints = r.has("endpoints");
  if (r.has("endpoints")) {
    std::map<std::string, std::string> ep;
    r.field("endpoints", ep);
    if (r.ok()) out.endpoints = std::move(ep);
  }
  r.field("mockMode", out.mockMode);
  r.field("autoSwitch", out.autoSwitch);
  return r.status();
}

}  // namespace lanwo::mp
