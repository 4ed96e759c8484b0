#include "mockmp/mock.h"

#include <ctime>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "http/multipart.h"

namespace lanwo::mockmp {

namespace {

using SortedJson = nlohmann::json;  // std::map members: ascending key order

http::Response answer(const SortedJson& v) {
  http::Response r;
  r.status = 200;
  r.headers.set("Content-Type", "application/json; charset=utf-8");
  r.body = toJSON(Json(v)) + "\n";
  return r;
}

SortedJson okResp() { return SortedJson{{"err_msg", "ok"}, {"ret", 0}}; }

http::Response refuse(const std::string& msg) {
  return answer(SortedJson{{"base_resp", SortedJson{{"err_msg", msg}, {"ret", -1}}}});
}

http::Response success(SortedJson members) {
  members["base_resp"] = okResp();
  return answer(members);
}

// The request's form: url-encoded body values first, then the query's (as a server reading
// FormValue sees them). A malformed escape anywhere is an error.
Result<std::vector<std::pair<std::string, std::string>>> parseForm(const http::Request& req) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string ct = toLowerASCII(req.header("Content-Type"));
  if (startsWith(ct, "application/x-www-form-urlencoded")) {
    bool ok = true;
    out = http::parseQuery(req.body, &ok);
    if (!ok) return Err("表单解析失败");
  } else if (startsWith(ct, "multipart/form-data")) {
    LW_TRY(auto form, http::parseMultipart(req.header("Content-Type"), req.body));
    for (auto& p : form.parts)
      if (p.filename.empty()) out.emplace_back(p.name, p.data);
  }
  bool ok = true;
  auto q = http::parseQuery(req.rawQuery, &ok);
  if (!ok) return Err("表单解析失败");
  out.insert(out.end(), q.begin(), q.end());
  return out;
}

std::string formValue(const std::vector<std::pair<std::string, std::string>>& form, std::string_view name) {
  for (const auto& [k, v] : form)
    if (k == name) return v;
  return "";
}

}  // namespace

Result<std::unique_ptr<Server>> Server::create() {
  std::unique_ptr<Server> s(new Server());
  Server* self = s.get();
  LW_TRY(s->http_, http::Server::create({}, [self](const http::Request& req) { return self->handle(req); }));
  s->base_ = s->http_->baseURL();
  return s;
}

Server::~Server() { stop(); }

std::string Server::base() const { return base_; }

std::vector<std::string> Server::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::vector<std::string> Server::publishedIds() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, on] : published_)
    if (on) ids.push_back(id);
  return ids;
}

void Server::stop() {
  if (http_) http_->stop();
}

http::Response Server::handle(const http::Request& req) {
  {
    std::lock_guard lk(mu_);
    requests_.push_back(req.path);
  }
  const std::string& p = req.path;
  if (p == "/")
    return http::Response::text(200, "<html><body><h1>mock 微信公众平台</h1></body></html>", "text/html; charset=utf-8");
  if (endsWith(p, "/home")) {
    std::string token = req.query("token");
    if (token.empty()) token = kToken1;
    return success(SortedJson{{"nick_name", kNick1}, {"user_name", kUser1}, {"head_img", kAvatar}, {"token", token}});
  }
  if (endsWith(p, "/filetransfer")) return uploadImage(req);
  if (endsWith(p, "/operate_appmsg")) return createDraft(req);
  if (endsWith(p, "/freepublish/submit")) return publish(req);
  if (endsWith(p, "/switchaccount")) {
    if (req.query("action") == "switch") return success(SortedJson{{"token", kSwitchToken}});
    SortedJson list = SortedJson::array();
    list.push_back(SortedJson{{"nick_name", kNick1}, {"user_name", kUser1}, {"head_img", ""}, {"token", kToken1}});
    list.push_back(SortedJson{{"nick_name", kNick2}, {"user_name", kUser2}, {"head_img", ""}, {"token", kToken2}});
    return success(SortedJson{{"list", list}});
  }
  return http::Response::text(302, "登录超时，请重新登录", "text/html; charset=utf-8");
}

http::Response Server::uploadImage(const http::Request& req) {
  auto form = http::parseMultipart(req.header("Content-Type"), req.body, 64u << 20);
  if (!form) return refuse("不是 multipart: " + form.error().message());
  const http::MultipartPart* f = form->file("file");
  if (!f) return refuse("缺少 file 字段");
  std::string url = fmt::format("https://mmbiz.qpic.cn/mock/{}_{}.jpg", f->data.size(), static_cast<long long>(std::time(nullptr)));
  return success(SortedJson{{"content", url}, {"file_id", kFileID}});
}

http::Response Server::createDraft(const http::Request& req) {
  auto form = parseForm(req);
  if (!form) return refuse("表单解析失败");
  std::string model = formValue(*form, "AppMsgModel");
  if (model.empty()) return refuse("缺少 AppMsgModel");
  auto v = parseJSON(model);
  if (!v || !v->is_array() || v->empty()) return refuse("AppMsgModel 不是合法数组");
  for (const auto& e : *v)
    if (!e.is_object() && !e.is_null()) return refuse("AppMsgModel 不是合法数组");
  std::string title;
  if (auto it = v->front().find("title"); it != v->front().end() && it->is_string()) title = it->get<std::string>();
  if (trimSpace(title).empty()) return refuse("标题为空");
  std::string id;
  {
    std::lock_guard lk(mu_);
    id = std::to_string(++nextID_);
    drafts_[id] = title;
  }
  return success(SortedJson{{"appmsgid", id}});
}

http::Response Server::publish(const http::Request& req) {
  auto form = parseForm(req);
  if (!form) return refuse("表单解析失败");
  std::string id = formValue(*form, "appmsgid");
  bool found = false;
  {
    std::lock_guard lk(mu_);
    found = drafts_.count(id) > 0;
    if (found) published_[id] = true;
  }
  if (!found) return refuse("草稿不存在: " + id);
  return success(SortedJson{{"publish_id", "PUB" + id}});
}

}  // namespace lanwo::mockmp
