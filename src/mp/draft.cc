// Article drafts over the console's endpoints: the cover upload, the draft itself and its
// submission for publication.
#include "base/text.h"
#include "http/client.h"
#include "mp/client.h"
#include "platform/files.h"

namespace lanwo::mp {

// Raw is left out of the object; it serves only the error texts in this code.
Json uploadImageResultJSON(const UploadImageResult& r) {
  return Json{{"cdnUrl", r.CDNURL}, {"fileId", r.FileID}, {"mediaId", r.MediaID}};
}
Json draftResultJSON(const DraftResult& r) { return Json{{"appmsgid", r.AppMsgID}}; }

// Emptiness is judged on the trimmed text, but lengths are counted on the text as given, so outer
// spaces use up the limit. Limits are inclusive: a title of 64 passes and one of 65 is refused.
// The cover is not checked, so a draft without one is valid.
Status Article::Validate() const {
  if (trimSpace(Title).empty()) return Err("标题不能为空");
  if (size_t n = charCount(Title); n > 64) return Err(fmt::format("标题最多 64 字，当前 {} 字", n));
  if (trimSpace(Content).empty()) return Err("正文不能为空");
  if (size_t n = charCount(Digest); n > 120) return Err(fmt::format("摘要最多 120 字，当前 {} 字", n));
  if (charCount(Author) > 16) return Err("作者最多 16 字");
  return Ok();
}

namespace {

// 10 << 20 is 10,485,760 bytes. The too-large message in UploadImage spells the limit out, so the
// two must change together.
constexpr int64_t kMaxCoverBytes = 10 << 20;

// The order of keys is their priority: the first one that reads as non-empty text wins, and an
// empty one passes the search on.
std::string firstNonEmpty(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    std::string s = toStr(member(obj, k));
    if (!s.empty()) return s;
  }
  return "";
}

}  // namespace

Result<UploadImageResult> Client::UploadImage(const Ctx& ctx, const std::string& path) const {
  auto data = platform::readSmallFile(path, kMaxCoverBytes);
  if (!data) {
    if (data.error().is<platform::FileTooLarge>()) return Err("封面图超过 10MB，微信不接受");
    return Err(data.error().wrap("读取封面图失败: "));
  }
  std::string name = platform::baseName(path);
  // Taken before the push_back below, which moves the bytes out of data.
  const double kb = static_cast<double>(data->size()) / 1024.0;
  std::vector<http::FormPart> form;
  form.push_back({"file", std::move(*data), name, "application/octet-stream"});
  logf("上传封面 {}（{:.0f} KB）", name, kb);
  LW_TRY(std::string answer, postForm(ctx, urlFor("uploadImage"), std::move(form)));
  auto obj = decodeObject(answer);
  if (!obj) return Err(fmt::format("封面上传返回非 JSON：{}", cutText(answer, 200)));
  LW_CHECK(checkBaseResp(*obj, "上传封面", answer, SessionWording::Console));
  UploadImageResult r;
  r.CDNURL = firstNonEmpty(*obj, {"cdn_url", "content", "url"});
  r.FileID = firstNonEmpty(*obj, {"file_id", "fileid"});
  r.MediaID = firstNonEmpty(*obj, {"media_id", "thumb_media_id"});
  r.Raw = cutText(answer, 300);
  // One of address and media id is enough, and a file id alone is not. CreateDraft therefore has
  // to cope with an empty CDNURL.
  if (r.CDNURL.empty() && r.MediaID.empty()) return Err(fmt::format("上传成功但没拿到图片地址：{}", r.Raw));
  logf("封面上传成功：{}", cutText(r.CDNURL, 80));
  return r;
}

// Writing the uploaded address back into the article means that a second call with the same object
// finds CoverURL set and does not upload again.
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
  // An address takes precedence over a file: when both are given, the file is not uploaded.
  if (!a.CoverFile.empty() && a.CoverURL.empty()) {
    LW_TRY(UploadImageResult up, UploadImage(ctx, a.CoverFile));
    a.CoverURL = up.CDNURL;
    if (!up.CDNURL.empty()) setCover(up.CDNURL);
    if (!up.MediaID.empty()) art["thumb_media_id"] = up.MediaID;
    if (!up.FileID.empty()) art["file_id"] = up.FileID;
  }
  // The article travels as JSON text in a single form field, wrapped in an array of one element.
  Values form{{"AppMsgModel", sortedJSON(Json::array({art}))}, {"token", Token}};
  // Depends on CoverFile alone, so it is also sent when CoverURL made the upload unnecessary.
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
  // An empty result is still a success: the console accepted the request but named none of the
  // three ids.
  return firstNonEmpty(answer, {"publish_id", "msg_data_id", "appmsgid"});
}

}  // namespace lanwo::mp
