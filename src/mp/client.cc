#include "mp/client.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/crypto.h"
#include "base/html.h"
#include "base/text.h"
#include "http/client.h"
#include "http/message.h"
#include "platform/files.h"

namespace lanwo::mp {

// ---- APIError -------------------------------------------------------------------------

std::string APIError::Error() const {
  if (!Msg.empty()) return fmt::format("{}失败：{}（ret={}）", Action, Msg, Ret);
  return fmt::format("{}失败（ret={}）", Action, Ret);
}

bool isInvalidSessionCode(int64_t ret) { return ret == 200003 || ret == 200002 || ret == -6 || ret == 200013; }

bool APIError::InvalidSession() const { return isInvalidSessionCode(Ret); }

lanwo::Error makeAPIError(APIError e) {
  std::string msg = e.Error();
  return lanwo::Error::withDetail(std::move(msg), std::move(e));
}

bool invalidSession(const lanwo::Error& err) {
  const auto* a = err.as<APIError>();
  return a && a->InvalidSession();
}


// ---- JSON forms -----------------------------------------------------------------------

Json videoMaterialJSON(const VideoMaterial& m) {
  return Json{{"id", m.ID}, {"title", m.Title}, {"createTime", m.CreateTime}, {"status", m.Status}};
}
Json uploadImageResultJSON(const UploadImageResult& r) {
  return Json{{"cdnUrl", r.CDNURL}, {"fileId", r.FileID}, {"mediaId", r.MediaID}};
}
Json draftResultJSON(const DraftResult& r) { return Json{{"appmsgid", r.AppMsgID}}; }
Json switchableAccountJSON(const SwitchableAccount& a) {
  return Json{{"nickName", a.NickName}, {"userName", a.UserName}, {"headImg", a.HeadImg}, {"token", a.Token}};
}

// ---- loose readers --------------------------------------------------------------------

namespace {

std::string formatFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[512];
  if (d == std::trunc(d) && std::fabs(d) < 9.2e18) return std::to_string(static_cast<int64_t>(d));
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (r.ec != std::errc()) return fmt::format("{}", d);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string toStr(const Json* v) {
  if (!v || v->is_null()) return "";
  switch (v->type()) {
    case Json::value_t::boolean: return v->get<bool>() ? "1" : "0";
    case Json::value_t::number_integer: return std::to_string(v->get<int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v->get<uint64_t>());
    case Json::value_t::number_float: return formatFloat(v->get<double>());
    case Json::value_t::string: return v->get<std::string>();
    default: return sortedJSON(*v);
  }
}

int64_t toInt(const Json* v) {
  if (!v) return 0;
  switch (v->type()) {
    case Json::value_t::number_integer: return v->get<int64_t>();
    case Json::value_t::number_unsigned: {
      uint64_t u = v->get<uint64_t>();
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                             : static_cast<int64_t>(u);
    }
    case Json::value_t::number_float: {
      double d = v->get<double>();
      if (std::isnan(d)) return 0;
      if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
      if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(std::trunc(d));
    }
    case Json::value_t::string: {
      std::string s = trimSpace(v->get<std::string>());
      const char* b = s.data();
      const char* e = s.data() + s.size();
      if (b != e && *b == '+') b++;  // a leading sign is part of a decimal integer
      int64_t out = 0;
      auto r = std::from_chars(b, e, out);
      if (r.ec != std::errc() || r.ptr != e || b == e) return 0;
      return out;
    }
    default: return 0;
  }
}

const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::string jsonField(std::string_view text, std::string_view key) {
  std::string needle = "\"" + std::string(key) + "\"";
  size_t p = text.find(needle);
  if (p == std::string_view::npos) return "";
  size_t colon = text.find(':', p + needle.size());
  if (colon == std::string_view::npos) return "";
  size_t i = colon + 1;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f'))
    i++;
  if (i >= text.size() || text[i] != '"') return "";
  size_t end = text.find('"', i + 1);
  if (end == std::string_view::npos) return "";
  return std::string(text.substr(i + 1, end - i - 1));
}

std::string cutQuery(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

Result<Json> decodeObject(std::string_view body) {
  LW_TRY(Json v, parseJSON(body));
  if (v.is_null()) return Json::object();
  if (!v.is_object()) return Err("json: cannot unmarshal " + jsonKind(v) + " into map");
  return v;
}

namespace {

Json sortKeys(const Json& v) {
  if (v.is_object()) {
    std::vector<std::pair<std::string, const Json*>> items;
    for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(it.key(), &it.value());
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [k, val] : items) out[k] = sortKeys(*val);
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(sortKeys(e));
    return out;
  }
  return v;
}

}  // namespace

std::string sortedJSON(const Json& v) { return toJSON(sortKeys(v)); }

// ---- Client ---------------------------------------------------------------------------

Client NewClient(const Account& acc, const Settings& s) {
  Client c;
  const Endpoints defaults = defaultEndpoints();
  std::string base;
  if (auto it = s.endpoints.find("base"); it != s.endpoints.end() && !it->second.empty()) base = it->second;
  else base = defaults.at("base");
  while (!base.empty() && base.back() == '/') base.pop_back();
  c.Base = base;
  c.Endpoints = defaults;
  for (const auto& [name, path] : s.endpoints) {
    if (trimSpace(path).empty()) continue;
    c.Endpoints[name] = path;
  }
  c.Timeout = std::chrono::seconds(s.timeoutSec > 0 ? s.timeoutSec : 30);
  c.Token = acc.token;
  if (acc.cookies) c.Cookies = *acc.cookies;
  return c;
}

std::string Client::urlFor(const std::string& name, const Values& query) const {
  std::string tpl;
  if (auto it = Endpoints.find(name); it != Endpoints.end()) tpl = it->second;
  if (tpl.empty()) {
    const mp::Endpoints defaults = defaultEndpoints();
    if (auto it = defaults.find(name); it != defaults.end()) tpl = it->second;
  }
  tpl = replaceAll(std::move(tpl), "{token}", http::queryEscape(Token));
  tpl = replaceAll(std::move(tpl), "{ticket}", http::queryEscape(Ticket));
  tpl = replaceAll(std::move(tpl), "{fingerprint}", http::queryEscape(Fingerprint));
  tpl = replaceAll(std::move(tpl), "{pass_ticket}", http::queryEscape(PassTicket));
  std::string url = Base + tpl;
  if (!query.empty()) {
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += http::encodeForm(query);
  }
  return url;
}

namespace {

bool badHeaderValue(std::string_view v) {
  for (char c : v)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

}  // namespace

Result<std::string> Client::request(const Ctx& ctx, const std::string& method, const std::string& url,
                                    const std::string& body, const std::string& contentType) const {
  const std::string shown = cutQuery(url);
  http::ClientRequest req;
  req.method = method;
  req.url = url;
  req.body = body;
  req.timeout = Timeout;
  req.redirects = http::Redirects::Follow;
  if (!contentType.empty()) req.headers.set("Content-Type", contentType);
  else if (method == "POST" || method == "PUT") req.headers.set("Content-Type", "");  // none, not curl's default
  req.headers.set("User-Agent", UserAgent);
  req.headers.set("Referer", Base + "/");
  req.headers.set("Accept", "*/*");
  req.headers.set("X-Requested-With", "XMLHttpRequest");
  std::string cookie;
  for (const auto& c : Cookies) {
    if (c.name.empty()) continue;
    if (!cookie.empty()) cookie += "; ";
    cookie += c.name;
    cookie += '=';
    cookie += c.value;
  }
  if (!cookie.empty()) req.headers.set("Cookie", cookie);
  for (const auto& [k, v] : req.headers.items()) {
    // A line break inside a header would end it early and start another one.
    if (badHeaderValue(v)) return Err(fmt::format("请求 {} 失败: invalid header field value for {}", shown, quote(k)));
  }

  // Keep the first 8 MiB; the rest is read and dropped.
  std::string got;
  bool anyBody = false;
  req.sink = [&](const char* data, size_t n) {
    anyBody = true;
    if (got.size() < static_cast<size_t>(kMaxResponseBody))
      got.append(data, std::min(n, static_cast<size_t>(kMaxResponseBody) - got.size()));
    return true;
  };
  auto r = http::fetch(ctx, req);
  if (!r) {
    // The library names the whole address; the query holds the token.
    lanwo::Error cause(replaceAll(r.error().message(), url, shown), r.error().detail());
    if (anyBody) return Err(cause.wrap("读取响应失败: "));
    return Err(cause.wrap(fmt::format("请求 {} 失败: ", shown)));
  }
  if (r->status != 200) {
    HTTPStatusError d;
    d.Status = r->status;
    d.Body = got;
    return Err(lanwo::Error::withDetail(fmt::format("HTTP {}：{}", r->status, cutText(got, 200)), std::move(d)));
  }
  return got;
}

Result<Json> Client::callJSON(const Ctx& ctx, const std::string& action, const std::string& endpoint,
                              const Values& form, Json* decoded) const {
  LW_TRY(std::string body, request(ctx, "POST", urlFor(endpoint), http::encodeForm(form),
                                   "application/x-www-form-urlencoded; charset=UTF-8"));
  auto obj = decodeObject(body);
  if (!obj) return Err(fmt::format("{}返回了非 JSON 内容（可能登录态失效）：{}", action, cutText(body, 160)));
  if (decoded) *decoded = *obj;
  const Json* br = member(*obj, "base_resp");
  if (br && br->is_object()) {
    int64_t ret = toInt(member(*br, "ret"));
    if (ret != 0) {
      APIError e;
      e.Ret = ret;
      e.Msg = isInvalidSessionCode(ret) ? std::string(kSessionExpiredMsg) : toStr(member(*br, "err_msg"));
      e.Action = action;
      e.Body = cutText(body, 500);
      return Err(makeAPIError(std::move(e)));
    }
  }
  return std::move(*obj);
}

std::string tokenHint(std::string_view token) {
  return std::string(token.substr(0, 2)) + (token.size() > 2 ? "****" : "");
}

Status Client::RefreshFromBrowser(const Ctx& ctx) {
  if (!Signer) return Ok();
  if (!Signer->Alive()) return Err("签名浏览器未运行");
  auto snap = Signer->Snapshot(ctx);
  if (!snap) return Err(snap.error().wrap("读取浏览器登录态失败: "));
  LastSnap = *snap;
  if (!snap->Token.empty() && snap->Token != Token) {
    // Only a short prefix: the log is shown to whoever looks at the window.
    logf("token 已从浏览器刷新：{}…", tokenHint(snap->Token));
    Token = snap->Token;
  }
  if (!snap->Ticket.empty()) Ticket = snap->Ticket;
  if (!snap->Fingerprint.empty()) Fingerprint = snap->Fingerprint;
  if (!snap->PassTicket.empty()) PassTicket = snap->PassTicket;
  if (auto cookies = Signer->Cookies(ctx); cookies && !cookies->empty()) Cookies = std::move(*cookies);
  return Ok();
}

Result<std::string> Client::Verify(const Ctx& ctx) const {
  LW_TRY(std::string page, request(ctx, "GET", urlFor("home")));
  if (contains(page, "登录超时") || contains(page, "请重新登录")) return Err("登录态已失效，请重新扫码");
  return jsonField(page, "nick_name");
}

}  // namespace lanwo::mp

// ---- material and publish-record queries ---------------------------------------------

namespace lanwo::mp {

Result<std::vector<VideoMaterial>> Client::ListVideoMaterials(const Ctx& ctx) const {
  LW_TRY(std::string body, request(ctx, "GET", urlFor("videoList")));
  auto obj = decodeObject(body);
  if (!obj) return Err(fmt::format("素材列表返回非 JSON（可能登录态失效）：{}", cutText(body, 160)));
  const Json* br = member(*obj, "base_resp");
  if (br && br->is_object()) {
    int64_t ret = toInt(member(*br, "ret"));
    if (ret != 0) {
      APIError e;
      e.Ret = ret;
      e.Msg = toStr(member(*br, "err_msg"));
      e.Action = "获取视频素材列表";
      return Err(makeAPIError(std::move(e)));
    }
  }
  const Json* info = member(*obj, "app_msg_info");
  if (!info || !info->is_object()) return Err(fmt::format("素材列表结构不认识：{}", cutText(body, 160)));
  std::vector<VideoMaterial> out;
  const Json* items = member(*info, "item");
  if (!items || !items->is_array()) return out;
  for (const auto& it : *items) {
    if (!it.is_object()) continue;
    VideoMaterial m;
    m.ID = toStr(member(it, "app_id"));
    if (m.ID.empty()) continue;
    m.Title = toStr(member(it, "title"));
    m.CreateTime = toInt(member(it, "create_time"));
    out.push_back(std::move(m));
  }
  return out;
}

std::string extractJSONAfter(std::string_view text, std::string_view marker) {
  size_t p = text.find(marker);
  if (p == std::string_view::npos) return "";
  size_t start = p + marker.size();
  if (start >= text.size() || text[start] != '{') return "";
  int depth = 0;
  bool inString = false;
  for (size_t i = start; i < text.size(); i++) {
    char c = text[i];
    if (inString) {
      if (c == '\\') i++;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{') depth++;
    else if (c == '}') {
      if (depth == 1) return std::string(text.substr(start, i - start + 1));
      depth--;
    }
  }
  return "";
}

namespace {

constexpr int kMaxTitleDepth = 6;

void visitTitles(const Json& v, int depth, std::vector<std::string>& out) {
  if (depth > kMaxTitleDepth) return;
  if (v.is_object()) {
    if (const Json* t = member(v, "title"); t && t->is_string()) {
      std::string s = trimSpace(t->get<std::string>());
      if (!s.empty()) out.push_back(std::move(s));
    }
    for (const auto& [k, child] : v.items()) visitTitles(child, depth + 1, out);
  } else if (v.is_array()) {
    for (const auto& child : v) visitTitles(child, depth + 1, out);
  }
}

}  // namespace

std::vector<std::string> collectTitles(const Json& obj) {
  std::vector<std::string> out;
  if (!obj.is_object()) return out;
  for (const auto& [k, v] : obj.items()) visitTitles(v, 0, out);
  return out;
}

Result<std::vector<std::string>> Client::PublishRecords(const Ctx& ctx) const {
  LW_TRY(std::string page, request(ctx, "GET", urlFor("home")));
  std::string js = extractJSONAfter(page, "window.wx.cgiData.publish_page = ");
  if (js.empty()) return Err("首页里没找到发表记录（可能登录态失效）");
  auto obj = decodeObject(js);
  if (!obj) return Err(obj.error().wrap("发表记录解析失败: "));
  std::vector<std::string> titles;
  const Json* list = member(*obj, "publish_list");
  if (!list || !list->is_array()) return titles;
  for (const auto& el : *list) {
    const Json* pi = member(el, "publish_info");
    if (!pi || !pi->is_string() || pi->get<std::string>().empty()) continue;
    auto rec = decodeObject(unescapeHTML(pi->get<std::string>()));
    if (!rec) continue;
    for (auto& t : collectTitles(*rec)) titles.push_back(std::move(t));
  }
  return titles;
}

// ---- article draft and account switch ------------------------------------------------

Status Article::Validate() const {
  if (trimSpace(Title).empty()) return Err("标题不能为空");
  if (size_t n = charCount(Title); n > 64) return Err(fmt::format("标题最多 64 字，当前 {} 字", n));
  if (trimSpace(Content).empty()) return Err("正文不能为空");
  if (size_t n = charCount(Digest); n > 120) return Err(fmt::format("摘要最多 120 字，当前 {} 字", n));
  if (charCount(Author) > 16) return Err("作者最多 16 字");
  return Ok();
}

namespace {

constexpr int64_t kMaxCoverBytes = 10 << 20;

std::string firstNonEmpty(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    std::string s = toStr(member(obj, k));
    if (!s.empty()) return s;
  }
  return "";
}

// A file name as a quoted multipart parameter: quotes and backslashes escaped, line breaks
// percent-encoded so they cannot end the header.
std::string multipartQuote(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

}  // namespace

Result<UploadImageResult> Client::UploadImage(const Ctx& ctx, const std::string& path) const {
  auto data = platform::readSmallFile(path, kMaxCoverBytes);
  if (!data) {
    if (data.error().is<platform::FileTooLarge>()) return Err("封面图超过 10MB，微信不接受");
    return Err(data.error().wrap("读取封面图失败: "));
  }
  std::string name = platform::baseName(path);
  LW_TRY(std::string rnd, randomBytes(30));
  std::string boundary = hexEncode(rnd);
  std::string body;
  body.reserve(data->size() + 256);
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + multipartQuote(name) + "\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += *data;
  body += "\r\n--" + boundary + "--\r\n";
  logf("上传封面 {}（{:.0f} KB）", name, static_cast<double>(data->size()) / 1024.0);
  LW_TRY(std::string answer,
         request(ctx, "POST", urlFor("uploadImage"), body, "multipart/form-data; boundary=" + boundary));
  auto obj = decodeObject(answer);
  if (!obj) return Err(fmt::format("封面上传返回非 JSON：{}", cutText(answer, 200)));
  const Json* br = member(*obj, "base_resp");
  if (br && br->is_object()) {
    int64_t ret = toInt(member(*br, "ret"));
    if (ret != 0) {
      APIError e;
      e.Ret = ret;
      e.Msg = toStr(member(*br, "err_msg"));
      e.Action = "上传封面";
      return Err(makeAPIError(std::move(e)));
    }
  }
  UploadImageResult r;
  r.CDNURL = firstNonEmpty(*obj, {"cdn_url", "content", "url"});
  r.FileID = firstNonEmpty(*obj, {"file_id", "fileid"});
  r.MediaID = firstNonEmpty(*obj, {"media_id", "thumb_media_id"});
  r.Raw = cutText(answer, 300);
  if (r.CDNURL.empty() && r.MediaID.empty()) return Err(fmt::format("上传成功但没拿到图片地址：{}", r.Raw));
  logf("封面上传成功：{}", cutText(r.CDNURL, 80));
  return r;
}

Result<DraftResult> Client::CreateDraft(const Ctx& ctx, Article& a) const {
  LW_CHECK(a.Validate());
  Json art = Json::object();
  art["title"] = a.Title;
  art["author"] = a.Author;
  art["digest"] = a.Digest;
  art["content"] = a.Content;
  art["content_source_url"] = a.ContentSourceURL;
  art["show_cover_pic"] = a.ShowCoverPic;
  art["need_open_comment"] = a.NeedOpenComment;
  art["only_fans_can_comment"] = a.OnlyFansCanComment;
  auto setCover = [&](const std::string& u) {
    art["cdn_url"] = u;
    art["thumb_url"] = u;
    art["cover"] = u;
  };
  if (!a.CoverURL.empty()) setCover(a.CoverURL);
  if (!a.CoverFile.empty() && a.CoverURL.empty()) {
    LW_TRY(UploadImageResult up, UploadImage(ctx, a.CoverFile));
    a.CoverURL = up.CDNURL;
    if (!up.CDNURL.empty()) setCover(up.CDNURL);
    if (!up.MediaID.empty()) art["thumb_media_id"] = up.MediaID;
    if (!up.FileID.empty()) art["file_id"] = up.FileID;
  }
  Values form{{"AppMsgModel", sortedJSON(Json::array({art}))}, {"token", Token}};
  if (!a.CoverFile.empty()) form.emplace_back("isnew", "1");
  logf("创建草稿：{}", a.Title);
  LW_TRY(Json answer, callJSON(ctx, "创建草稿", "createDraft", form));
  DraftResult r;
  r.AppMsgID = firstNonEmpty(answer, {"appmsgid", "app_msg_id", "appmsg_id"});
  r.Raw = cutText(sortedJSON(answer), 300);
  if (r.AppMsgID.empty()) return Err(fmt::format("草稿创建返回里没有 appmsgid：{}", r.Raw));
  logf("草稿已创建，appmsgid={}", r.AppMsgID);
  return r;
}

Result<std::string> Client::PublishDraft(const Ctx& ctx, const std::string& appMsgID) const {
  Values form{{"appmsgid", appMsgID}, {"token", Token}};
  logf("提交发布：appmsgid={}", appMsgID);
  LW_TRY(Json answer, callJSON(ctx, "提交发布", "publish", form));
  return firstNonEmpty(answer, {"publish_id", "msg_data_id", "appmsgid"});
}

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

Result<SwitchableList> Client::ListSwitchable(const Ctx& ctx) const {
  auto answer = callJSON(ctx, "获取公众号列表", "accountList", Values{{"token", Token}});
  if (answer) {
    auto list = parseAccountList(*answer);
    if (!list.empty()) return SwitchableList{std::move(list), "protocol"};
  }
  if (Signer && Signer->Alive()) {
    if (auto text = Signer->Eval(ctx, kAccountListScript)) {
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
  if (!answer) return Err(answer.error());
  return Err("没能获取到可切换的公众号列表（微信可能改了接口，可在设置里调整 accountList 端点）");
}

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
      if (sleepFor(ctx, std::chrono::seconds(2))) {
        if (auto snap = Signer->Snapshot(ctx); snap && !snap->Token.empty()) return snap->Token;
      }
    }
  }
  if (!answer) return Err(answer.error());
  return Err("切换成功但没拿到新 token");
}

}  // namespace lanwo::mp
