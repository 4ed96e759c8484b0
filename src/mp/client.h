// Client: calls the console's own HTTP endpoints with the session of one account.
//
// One Client per account session, built fresh for every task and used from that task only
// (no lock). It holds the session values (token, cookies, ticket, fingerprint, pass ticket),
// the endpoint table (defaults merged with the settings' overrides) and, optionally, the
// account's running browser (Signer), which refreshes the session values and serves as a
// fallback where the protocol answer is not enough.
//
// Every request carries the fixed browser-like headers and the account's cookies, runs under
// one overall time-out, follows redirects and keeps at most 8 MiB of the answer. Error texts
// show addresses cut before their query, so no token reaches a message or a log. Every
// answer's base_resp goes through checkBaseResp.
//
// Defined by job: the request layer, session refresh and verification in client.cc, the
// queries in queries.cc, article drafts in draft.cc, the account switch in switch.cc and the
// chunked video upload in upload_proto.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "http/client.h"
#include "mp/types.h"

namespace lanwo::mp {

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/146.0.0.0 Safari/537.36";
inline constexpr int64_t kMaxResponseBody = 8 << 20;
// The text an invalid-session refusal carries in place of the console's own (see
// checkBaseResp).
inline constexpr std::string_view kSessionExpiredMsg = "登录态已失效，请重新扫码登录";

// A refusal of the console: base_resp.ret was not 0. Attached to an Error as its detail;
// the Error's message is Error().
struct APIError : ErrorDetail {
  int64_t Ret = 0;
  std::string Msg;
  std::string Action;  // what was attempted, e.g. "创建草稿"
  std::string Body;    // the raw answer, at most 500 characters and "…"

  std::string Error() const;
  bool InvalidSession() const;
};
// Ret codes that mean the session is gone: 200003, 200002, -6, 200013.
bool isInvalidSessionCode(int64_t ret);
lanwo::Error makeAPIError(APIError e);
// True when err carries an APIError with an invalid-session code.
bool invalidSession(const lanwo::Error& err);

// How a refusal with an invalid-session code is worded. Either way the code stays in the
// APIError, so invalidSession() recognises it.
enum class SessionWording {
  Expired,  // kSessionExpiredMsg in place of the console's err_msg (the calls of callJSON)
  Console,  // the console's err_msg as written (the material list, the cover upload)
};
// The console's verdict in a decoded answer, the one check every call makes: success when
// base_resp is missing or not an object or its ret reads as 0; otherwise an APIError with
// that ret, the message as wording says, action, and body (the raw answer) cut to 500
// characters.
Status checkBaseResp(const Json& obj, std::string_view action, std::string_view body,
                     SessionWording wording = SessionWording::Expired);

// A non-200 answer of request(): the status and the body (at most 8 MiB) ride along.
struct HTTPStatusError : ErrorDetail {
  int Status = 0;
  std::string Body;
};

// The account's running browser as the client uses it. The application hands in the
// controlled browser of the account; tests may hand in anything that behaves alike.
class SigningBrowser {
 public:
  virtual ~SigningBrowser() = default;
  virtual bool Alive() = 0;
  virtual Result<std::string> Eval(const Ctx& ctx, const std::string& script) = 0;
  virtual Status Navigate(const Ctx& ctx, const std::string& url) = 0;
  virtual Result<std::vector<Cookie>> Cookies(const Ctx& ctx) = 0;
  virtual Result<SessionSnapshot> Snapshot(const Ctx& ctx) = 0;
};

// Form or query values; url-encoded with keys in sorted order.
using Values = std::vector<std::pair<std::string, std::string>>;

// One video of the material library.
struct VideoMaterial {
  std::string ID;
  std::string Title;
  int64_t CreateTime = 0;
  std::string Status;  // not filled by ListVideoMaterials
};
Json videoMaterialJSON(const VideoMaterial& m);

// Input of an article draft. CreateDraft fills CoverURL when it uploads CoverFile.
struct Article {
  std::string Title, Author, Digest, Content, ContentSourceURL;
  std::string CoverFile;  // local image to upload as the cover
  std::string CoverURL;   // cover already on the platform
  int64_t ShowCoverPic = 0;
  int64_t NeedOpenComment = 0;
  int64_t OnlyFansCanComment = 0;

  Status Validate() const;
};

struct UploadImageResult {
  std::string CDNURL, FileID, MediaID;
  std::string Raw;  // the answer, at most 300 characters and "…"
};
Json uploadImageResultJSON(const UploadImageResult& r);

struct DraftResult {
  std::string AppMsgID;
  std::string Raw;  // the answer re-encoded as JSON, at most 300 characters and "…"
};
Json draftResultJSON(const DraftResult& r);

struct SwitchableAccount {
  std::string NickName, UserName, HeadImg, Token;
};
Json switchableAccountJSON(const SwitchableAccount& a);

struct SwitchableList {
  std::vector<SwitchableAccount> accounts;
  std::string source;  // "protocol" or "browser"
};

class Client {
 public:
  std::string Base;  // console origin, no trailing "/"
  std::string Token;
  std::vector<Cookie> Cookies;
  mp::Endpoints Endpoints;
  Duration Timeout = std::chrono::seconds(30);  // overall limit of one request
  std::string UserAgent{kUserAgent};
  std::shared_ptr<SigningBrowser> Signer;  // may be null
  Logger OnLog = [](const std::string&) {};
  std::string Ticket, Fingerprint, PassTicket;
  std::optional<SessionSnapshot> LastSnap;

  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... args) const {
    if (OnLog) OnLog(fmt::format(f, std::forward<A>(args)...));
  }

  // Base + the endpoint's path with its placeholders filled in, plus the extra query.
  std::string urlFor(const std::string& name, const Values& query = {}) const;
  // One request. Status 200 gives the body; any other status an error with an
  // HTTPStatusError detail that carries the body.
  Result<std::string> request(const Ctx& ctx, const std::string& method, const std::string& url,
                              const std::string& body = "", const std::string& contentType = "") const;
  // POSTs a multipart/form-data body made of parts; otherwise as request().
  Result<std::string> postForm(const Ctx& ctx, const std::string& url, std::vector<http::FormPart> parts) const;
  // POSTs the form to a named endpoint, decodes the JSON object answer and checks its
  // base_resp (checkBaseResp, session-expired wording). With an APIError the decoded object
  // still reaches *decoded when given.
  Result<Json> callJSON(const Ctx& ctx, const std::string& action, const std::string& endpoint,
                        const Values& form = {}, Json* decoded = nullptr) const;
  Status RefreshFromBrowser(const Ctx& ctx);
  // The nick name from the console home page (possibly empty). With userName, the page's
  // user name (possibly empty) goes there too.
  Result<std::string> Verify(const Ctx& ctx, std::string* userName = nullptr) const;

  // Queries.
  Result<std::vector<VideoMaterial>> ListVideoMaterials(const Ctx& ctx) const;
  Result<std::vector<std::string>> PublishRecords(const Ctx& ctx) const;

  // Article draft.
  Result<UploadImageResult> UploadImage(const Ctx& ctx, const std::string& path) const;
  Result<DraftResult> CreateDraft(const Ctx& ctx, Article& a) const;
  Result<std::string> PublishDraft(const Ctx& ctx, const std::string& appMsgID) const;

  // Account switch.
  Result<SwitchableList> ListSwitchable(const Ctx& ctx) const;
  Result<std::string> SwitchTo(const Ctx& ctx, const std::string& userName) const;

  // Chunked video upload; the video id.
  Result<std::string> UploadVideoFile(const Ctx& ctx, const std::string& path) const;
};

Client NewClient(const Account& acc, const Settings& s);

// Loose readers of decoded console JSON.
std::string toStr(const Json* v);
inline std::string toStr(const Json& v) { return toStr(&v); }
int64_t toInt(const Json* v);
inline int64_t toInt(const Json& v) { return toInt(&v); }
// Member of an object, or nullptr (also when v is not an object).
const Json* member(const Json& v, std::string_view key);
// Text search for "key": "value"; escape sequences are not interpreted. "" when absent or
// not a string.
std::string jsonField(std::string_view text, std::string_view key);

// What a log line shows of a token: its first six bytes (all of it when shorter); the line
// puts "…" after them.
std::string tokenHead(std::string_view token);
// The query of a URL removed: everything from the first "?".
std::string cutQuery(std::string_view url);
// Decodes console JSON into an object (null reads as an empty object).
Result<Json> decodeObject(std::string_view body);
// JSON text with every object's members in sorted key order (the console's own encoding).
std::string sortedJSON(const Json& v);

// Queries: the JSON object text right after the marker, or "".
std::string extractJSONAfter(std::string_view text, std::string_view marker);
std::vector<std::string> collectTitles(const Json& obj);

std::vector<SwitchableAccount> parseAccountList(const Json& obj);

}  // namespace lanwo::mp
