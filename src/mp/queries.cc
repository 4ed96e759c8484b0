// Read-only queries of the console: the video material list and the publish records of
// the home page.
#include "base/html.h"
#include "base/text.h"
#include "mp/client.h"

namespace lanwo::mp {

// Both queries take the same path: request a page, decode it to an object, then pick fields out
// leniently. A failed request or an undecodable outer reply ends in an error, while single entries
// that do not fit are skipped. The publish records need two extra steps, since their JSON sits
// inside a page script and each record is itself JSON text within a string.
Json videoMaterialJSON(const VideoMaterial& m) {
  return Json{{"id", m.ID}, {"title", m.Title}, {"createTime", m.CreateTime}, {"status", m.Status}};
}

Result<std::vector<VideoMaterial>> Client::ListVideoMaterials(const Ctx& ctx) const {
  LW_TRY(std::string body, request(ctx, "GET", urlFor("videoList")));
  auto obj = decodeObject(body);
  if (!obj) return Err(fmt::format("素材列表返回非 JSON（可能登录态失效）：{}", cutText(body, 160)));
  LW_CHECK(checkBaseResp(*obj, "获取视频素材列表", body, SessionWording::Console));
  const Json* info = member(*obj, "app_msg_info");
  if (!info || !info->is_object()) return Err(fmt::format("素材列表结构不认识：{}", cutText(body, 160)));
  std::vector<VideoMaterial> out;
  const Json* items = member(*info, "item");
  // A missing or non-array item list counts as an empty result, unlike a missing app_msg_info,
  // which is an error.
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

// Returns the brace-balanced object starting directly after the first marker, or "" when another
// character follows it or the object never closes.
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
      // Skips the escaped character, so \" does not end the string; braces inside strings are not
      // counted.
      if (c == '\\') i++;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{') depth++;
    else if (c == '}') {
      // For {"a":{}} the inner brace lowers depth from 2 to 1, and the last one, met at depth 1,
      // ends the object.
      if (depth == 1) return std::string(text.substr(start, i - start + 1));
      depth--;
    }
  }
  return "";
}

namespace {

constexpr int kMaxTitleDepth = 6;

void visitTitles(const Json& v, int depth, std::vector<std::string>& out) {
  // Bounds the recursion: values at depth 6 are still examined, deeper ones are dropped.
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
  // Starts at the members' values, so a title string directly on obj is not collected, only those
  // of nested objects.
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
    // The string holds HTML-escaped JSON, so entities such as &quot; must be unescaped before
    // decoding.
    auto rec = decodeObject(unescapeHTML(pi->get<std::string>()));
    if (!rec) continue;
    for (auto& t : collectTitles(*rec)) titles.push_back(std::move(t));
  }
  return titles;
}

}  // namespace lanwo::mp
