// The request layer of the console client: building a client, addresses, the one request
// routine, the JSON call convention with its refusal check, session refresh and verification,
// and the loose readers of console JSON.
#include "mp/client.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "http/message.h"

namespace lanwo::mp {

// ---- APIError -------------------------------------------------------------------------

std::string APIError::Error() const {
  // With an empty Msg the text shrinks to the action and the code: Action "保存" and Ret 5 give
  // "保存失败（ret=5）".
  if (!Msg.empty()) return fmt::format("{}失败：{}（ret={}）", Action, Msg, Ret);
  return fmt::format("{}失败（ret={}）", Action, Ret);
}

// The one list of ret values treated as a lost session. It drives both invalidSession() and the
// wording chosen in checkBaseResp, so adding a code changes both.
bool isInvalidSessionCode(int64_t ret) { return ret == 200003 || ret == 200002 || ret == -6 || ret == 200013; }

bool APIError::InvalidSession() const { return isInvalidSessionCode(Ret); }

lanwo::Error makeAPIError(APIError e) {
  // The text must be built before e is moved into the error's detail.
  std::string msg = e.Error();
  return lanwo::Error::withDetail(std::move(msg), std::move(e));
}

// Works on an arbitrary error: one whose detail is not an APIError, such as an HTTP status
// failure, gives false.
bool invalidSession(const lanwo::Error& err) {
  const auto* a = err.as<APIError>();
  return a && a->InvalidSession();
}

// ---- loose readers --------------------------------------------------------------------

namespace {

std::string formatFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[512];
  // Whole numbers print without a fraction, so 3.0 becomes "3". The 9.2e18 bound keeps the cast
  // inside the int64_t range, whose maximum is about 9.22e18; larger values go through to_chars in
  // fixed notation, without an exponent.
  if (d == std::trunc(d) && std::fabs(d) < 9.2e18) return std::to_string(static_cast<int64_t>(d));
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (r.ec != std::errc()) return fmt::format("{}", d);
  return std::string(buf, r.ptr);
}

}  // namespace

// Accepts the null pointer that member() returns for an absent key, so lookups can be chained
// without a check. Absent and JSON null both give "", booleans give "1" or "0", and arrays and
// objects become key-sorted JSON.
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

// Out-of-range numbers saturate at the int64_t limits instead of wrapping. Null, booleans, arrays
// and objects give 0, so true is 0 here although toStr renders it as "1".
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
      // The limits sit slightly inside the int64_t range because casting an out-of-range double is
      // undefined. Values between them are truncated toward zero: -2.9 gives -2.
      if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
      if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(std::trunc(d));
    }
    case Json::value_t::string: {
      std::string s = trimSpace(v->get<std::string>());
      const char* b = s.data();
      const char* e = s.data() + s.size();
      // std::from_chars does not accept a plus sign, so it is stepped over first.
      if (b != e && *b == '+') b++;  // a leading sign is part of a decimal integer
      int64_t out = 0;
      auto r = std::from_chars(b, e, out);
      // The whole trimmed string must be a number that fits: " +42 " gives 42, while "42px", ""
      // and an overflowing number give 0. Callers cannot tell these from a real zero.
      if (r.ec != std::errc() || r.ptr != e || b == e) return 0;
      return out;
    }
    default: return 0;
  }
}

// The result points into v, so it is valid only while v lives and is not modified. A non-object is
// treated like an absent key.
const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Scans raw text instead of parsing, so it also works on JSON embedded in an HTML page, as Verify
// needs. Only the first quoted occurrence of the key counts, and its value must be a string:
// "nick_name" : "shop" gives shop, "nick_name": 7 gives "". The value is returned as written,
// without decoding escapes.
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

// Without a "?" find returns npos and the whole address is kept.
std::string cutQuery(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

Result<Json> decodeObject(std::string_view body) {
  LW_TRY(Json v, parseJSON(body));
  // A body of literal null counts as an empty object, so callers can look up members without a
  // separate case; arrays and scalars are errors.
  if (v.is_null()) return Json::object();
  if (!v.is_object()) return Err("json: cannot unmarshal " + jsonKind(v) + " into map");
  return v;
}

namespace {

// Rebuilds the value recursively, inserting object keys in byte order at every depth while arrays
// keep their order: {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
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
  // Trailing slashes are gone by now because urlFor joins Base and the endpoint path with no
  // separator; a path therefore has to bring its own leading slash.
  c.Base = base;
  c.Endpoints = defaults;
  // Settings override the defaults name by name, and names unknown to the defaults are added. A
  // blank path is ignored, so clearing a setting brings the default back.
  for (const auto& [name, path] : s.endpoints) {
    if (trimSpace(path).empty()) continue;
    c.Endpoints[name] = path;
  }
  // Zero or a negative setting means 30 seconds.
  c.Timeout = std::chrono::seconds(s.timeoutSec > 0 ? s.timeoutSec : 30);
  c.Token = acc.token;
  if (acc.cookies) c.Cookies = *acc.cookies;
  return c;
}

std::string Client::urlFor(const std::string& name, const Values& query) const {
  std::string tpl;
  if (auto it = Endpoints.find(name); it != Endpoints.end()) tpl = it->second;
  // An absent or empty entry falls back to the built-in path. A name unknown there too leaves the
  // template empty, and the result is just Base plus the query.
  if (tpl.empty()) {
    const mp::Endpoints defaults = defaultEndpoints();
    if (auto it = defaults.find(name); it != defaults.end()) tpl = it->second;
  }
  // Placeholders are filled from the client's values at the time of the call, so an address built
  // before RefreshFromBrowser still carries the old token. Build it again after a refresh.
  tpl = replaceAll(std::move(tpl), "{token}", http::queryEscape(Token));
  tpl = replaceAll(std::move(tpl), "{ticket}", http::queryEscape(Ticket));
  tpl = replaceAll(std::move(tpl), "{fingerprint}", http::queryEscape(Fingerprint));
  tpl = replaceAll(std::move(tpl), "{pass_ticket}", http::queryEscape(PassTicket));
  std::string url = Base + tpl;
  if (!query.empty()) {
    // Templates may already hold a query: "/x?a=1" is extended with "&", "/x" with "?".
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

// One request of the client: its fixed headers and cookies added to req, the answer capped, the
// address cut before its query in every message.
Result<std::string> perform(const Client& cl, const Ctx& ctx, http::ClientRequest req) {
  const std::string url = req.url;
  const std::string shown = cutQuery(url);
  req.timeout = cl.Timeout;
  req.redirects = http::Redirects::Follow;
  // The fixed headers are set after the caller has filled req, so they win over values the caller
  // set under the same names.
  req.headers.set("User-Agent", cl.UserAgent);
  req.headers.set("Referer", cl.Base + "/");
  req.headers.set("Accept", "*/*");
  req.headers.set("X-Requested-With", "XMLHttpRequest");
  // Builds one header of the form "a=1; b=2". Nameless cookies are skipped, and with none left no
  // Cookie header is set.
  std::string cookie;
  for (const auto& c : cl.Cookies) {
    if (c.name.empty()) continue;
    if (!cookie.empty()) cookie += "; ";
    cookie += c.name;
    cookie += '=';
    cookie += c.value;
  }
  if (!cookie.empty()) req.headers.set("Cookie", cookie);
  // Runs once all headers are in place, so cookie values and the caller's Content-Type are covered
  // too. The error names the header but leaves out its value, which may be session data.
  for (const auto& [k, v] : req.headers.items()) {
    // A line break inside a header would end it early and start another one.
    if (badHeaderValue(v)) return Err(fmt::format("请求 {} 失败: invalid header field value for {}", shown, quote(k)));
  }

  // Keep the first 8 MiB; the rest is read and dropped.
  std::string got;
  // Separates a failure after body data began to arrive from one before it; the two get different
  // messages below.
  bool anyBody = false;
  req.sink = [&](const char* data, size_t n) {
    anyBody = true;
    // Only the part that still fits is appended: with 10 bytes left, a chunk of 100 adds 10.
    // Returning true even when full lets the transfer finish, so an oversized answer is truncated
    // and not reported as an error.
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
  // Anything but 200 is an error, including other 2xx codes. The detail keeps the body up to the
  // cap, while the message shows only its beginning.
  if (r->status != 200) {
    HTTPStatusError d;
    d.Status = r->status;
    d.Body = got;
    return Err(lanwo::Error::withDetail(fmt::format("HTTP {}：{}", r->status, cutText(got, 200)), std::move(d)));
  }
  return got;
}

}  // namespace

Result<std::string> Client::request(const Ctx& ctx, const std::string& method, const std::string& url,
                                    const std::string& body, const std::string& contentType) const {
  http::ClientRequest req;
  req.method = method;
  req.url = url;
  req.body = body;
  if (!contentType.empty()) req.headers.set("Content-Type", contentType);
  else if (method == "POST" || method == "PUT") req.headers.set("Content-Type", "");  // none, not curl's default
  return perform(*this, ctx, std::move(req));
}

Result<std::string> Client::postForm(const Ctx& ctx, const std::string& url, std::vector<http::FormPart> parts) const {
  http::ClientRequest req;
  req.method = "POST";
  req.url = url;
  // No Content-Type is set here, because a multipart one must name the boundary that separates the
  // encoded parts.
  req.multipart = std::move(parts);
  return perform(*this, ctx, std::move(req));
}

// Console refusals arrive inside an HTTP 200 answer, so this check is needed after the request
// itself succeeded. An answer without a base_resp object, or with ret absent or 0, passes; ret may
// be a number or a numeric string, since toInt reads both.
Status checkBaseResp(const Json& obj, std::string_view action, std::string_view body, SessionWording wording) {
  const Json* br = member(obj, "base_resp");
  if (!br || !br->is_object()) return Ok();
  const int64_t ret = toInt(member(*br, "ret"));
  if (ret == 0) return Ok();
  APIError e;
  e.Ret = ret;
  // Under the Expired wording a lost-session code replaces the server's err_msg with the fixed
  // message; other codes, and other wordings, keep err_msg. Ret is stored unchanged in both cases,
  // so invalidSession() still recognises the error.
  e.Msg = isInvalidSessionCode(ret) && wording == SessionWording::Expired ? std::string(kSessionExpiredMsg)
                                                                         : toStr(member(*br, "err_msg"));
  e.Action = action;
  e.Body = cutText(body, 500);
  return Err(makeAPIError(std::move(e)));
}

Result<Json> Client::callJSON(const Ctx& ctx, const std::string& action, const std::string& endpoint,
                              const Values& form, Json* decoded) const {
  LW_TRY(std::string body, request(ctx, "POST", urlFor(endpoint), http::encodeForm(form),
                                   "application/x-www-form-urlencoded; charset=UTF-8"));
  auto obj = decodeObject(body);
  if (!obj) return Err(fmt::format("{}返回了非 JSON 内容（可能登录态失效）：{}", action, cutText(body, 160)));
  // Filled before the refusal check so that a caller can still inspect the answer when the console
  // refuses the call. It is left untouched when the request or the decoding fails.
  if (decoded) *decoded = *obj;
  LW_CHECK(checkBaseResp(*obj, action, body));
  return std::move(*obj);
}

// At most six characters; a shorter token comes back whole.
std::string tokenHead(std::string_view token) { return std::string(token.substr(0, 6)); }

// Without a signing browser this succeeds and changes nothing. Otherwise it overwrites the values
// that urlFor and perform read, with no lock taken here, so do not run it alongside requests on
// the same Client.
Status Client::RefreshFromBrowser(const Ctx& ctx) {
  if (!Signer) return Ok();
  if (!Signer->Alive()) return Err("签名浏览器未运行");
  auto snap = Signer->Snapshot(ctx);
  if (!snap) return Err(snap.error().wrap("读取浏览器登录态失败: "));
  LastSnap = *snap;
  if (!snap->Token.empty() && snap->Token != Token) {
    // Only a short prefix: the log is shown to whoever looks at the window.
    logf("token 已从浏览器刷新：{}…", tokenHead(snap->Token));
    Token = snap->Token;
  }
  // Empty snapshot fields mean nothing was found, and the previous value is kept instead of being
  // erased.
  if (!snap->Ticket.empty()) Ticket = snap->Ticket;
  if (!snap->Fingerprint.empty()) Fingerprint = snap->Fingerprint;
  if (!snap->PassTicket.empty()) PassTicket = snap->PassTicket;
  // Cookies are best effort: if reading them fails or yields none, the old ones stay and the
  // refresh still succeeds, even though the token may have changed by then.
  if (auto cookies = Signer->Cookies(ctx); cookies && !cookies->empty()) Cookies = std::move(*cookies);
  return Ok();
}

Result<std::string> Client::Verify(const Ctx& ctx, std::string* userName) const {
  LW_TRY(std::string page, request(ctx, "GET", urlFor("home")));
  // An expired session can still answer with HTTP 200, so the notice has to be looked for in the
  // page text.
  if (contains(page, "登录超时") || contains(page, "请重新登录")) return Err("登录态已失效，请重新扫码");
  // Written only once the page has passed the login check. For both names, "" means the field was
  // not found in the page, and Verify still reports success.
  if (userName) *userName = jsonField(page, "user_name");
  return jsonField(page, "nick_name");
}


}  // namespace lanwo::mp
