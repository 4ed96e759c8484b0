// A substitute for the platform's web console, for tests and demonstrations: a stateful
// imitation on 127.0.0.1 of the console pages and endpoints the system uses, reached through
// LANWO_CONSOLE_ORIGIN. No real site is ever contacted.
//
// The world: platform logins that each manage official accounts (by default one login with
// two accounts; SubAccount::login gives more logins).
// A browser logs in by scanning the QR code of the login page; the test plays the phone
// through the control plane (scan, confirm, expire, cancel). A login is a session: a cookie
// (slave_sid) naming it and a token in the page addresses. Switching accounts in the home
// page's dialog gives the session the other account and a new token; the old token stops
// working at once, in the pages and in the protocol.
//
// Pages and endpoints (paths of the console):
//   /                          home of a live session (302), else the login page (302 to
//                              /cgi-bin/loginpage), or the relogin page in situation
//                              root=relogin
//   /cgi-bin/loginpage         the QR login page; its script asks the QR state and logs in
//   /cgi-bin/scanloginqrcode   action=ask: the QR state as JSON
//   /cgi-bin/bizlogin          action=login: makes the session of a confirmed QR code
//   /cgi-bin/home              the home page (wx globals, account menu, switch dialog), or
//                              the relogin page ("请重新登录" and a "登录" link) for a dead session
//   /cgi-bin/switchaccount     action=list / action=switch: the accounts and the switch
//   /cgi-bin/logout            ends the session
//   /cgi-bin/appmsg            t=media/appmsg_edit_v2: the message editor of a material (the
//                              editor tab and the material editor of a resend); t=media/appmsg_edit:
//                              the older video message editor a draft ends on (sub_editor.cc)
//   /cgi-bin/masssend          action=send: the editor's send, which adds a publication
// More pages are added with route(); situations (named switches read by the pages) are set
// with setSituation().
//
// As on the platform, every page acts on real (trusted) mouse input only while its tab is
// the one in front (document.visibilityState "visible"): a real click in a tab behind
// another does nothing (window.__behind counts them). Clicks made by script act anywhere.
//
// Thread-safety: every member may be called from any thread; one mutex guards the state and
// is never held while a route runs its own code beyond the state it reads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/message.h"
#include "http/server.h"

namespace lanwo::testing {

struct SubAccount {
  std::string nickName;
  std::string userName;  // the original id, gh_…
  std::string headImg;
  // The platform login (a person's WeChat) that manages the account: a session lists and
  // switches to the accounts of its own login only.
  int login = 0;
};

// A video material of an account's library (what a save on the video page creates).
struct SubMaterial {
  std::string id;        // given by the console when empty
  std::string title;
  std::string fileName;  // as the upload control received it
  int64_t size = 0;      // bytes received
  std::string digest;    // hex SHA-256 of the bytes received, when known
  std::string cover;     // how the video page set the cover: "auto:<tile>", "upload:<sha256>" or ""
  bool original = false; // originality declared on the video page
};

// One publication of an account (what the publish records list, newest first).
struct SubPublication {
  std::string title;
  std::string materialId;
  int64_t at = 0;  // Unix seconds
};

class SubstituteConsole {
 public:
  enum class QR { waiting, scanned, confirmed, expired, cancelled };

  // A world with the given accounts of one login; by default 岚沃一号 and 岚沃二号.
  explicit SubstituteConsole(std::vector<SubAccount> accounts = {});

  // The answer for a request to the console origin; nullopt for a path it does not serve.
  std::optional<http::Response> handle(const http::Request& r);

  // Adds (or replaces) the handler of a path.
  using Route = std::function<http::Response(const http::Request&)>;
  void route(const std::string& path, Route r);
  // The handler of a path (empty when none), so that a page sharing a path with another can
  // hand it the requests it does not serve.
  Route routeOf(const std::string& path) const;

  // ---- control plane ----
  // The newest QR code that is still open (waiting or scanned); false when there is none.
  bool scan();
  // Confirms the newest open QR code for the login's account at index.
  bool confirm(size_t account = 0);
  bool expireQR();
  bool cancelQR();
  // Number of login pages served (QR codes issued).
  int qrIssued() const;
  std::optional<QR> newestQR() const;

  void setSituation(const std::string& key, std::string value);
  std::string situation(const std::string& key) const;

  // Ends every session (as the platform does after a while).
  void expireSessions();
  // The account a token is logged in as; nullopt when the token is not live.
  std::optional<SubAccount> accountOfToken(const std::string& token) const;
  // Tokens handed out so far, oldest first.
  std::vector<std::string> tokens() const;
  const std::vector<SubAccount>& accounts() const { return accounts_; }
  // Requests seen for a path.
  int hits(const std::string& path) const;

  // ---- the accounts' libraries (shared by the page and protocol routes) ----
  // The account index of the live session of the request's cookie; with a non-empty token the
  // token must be that session's too. nullopt for a dead or unknown session.
  std::optional<size_t> accountOf(const http::Request& r, const std::string& token);
  // Adds a material to an account's library; answers its id.
  std::string addMaterial(size_t account, SubMaterial m);
  std::vector<SubMaterial> materials(size_t account) const;  // oldest first
  std::optional<SubMaterial> material(size_t account, const std::string& id) const;
  void addPublication(size_t account, SubPublication p);
  std::vector<SubPublication> publications(size_t account) const;  // oldest first

 private:
  struct Session {
    size_t account = 0;
    std::string token;
    bool alive = true;
  };
  struct Code {
    std::string id;
    QR state = QR::waiting;
    size_t account = 0;
    bool used = false;
  };

  http::Response root(const http::Request& r);
  http::Response loginPage(const http::Request& r);
  http::Response qrAsk(const http::Request& r);
  http::Response bizLogin(const http::Request& r);
  http::Response home(const http::Request& r);
  http::Response switchAccount(const http::Request& r);
  http::Response logout(const http::Request& r);
  http::Response reloginPage();

  // The live session of the request's cookie (and of its token, when one is given).
  Session* sessionOf(const http::Request& r, const std::string& token);  // requires mu_
  std::string newToken();                                                // requires mu_
  Code* newestOpen();                                                    // requires mu_

  const std::vector<SubAccount> accounts_;
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;           // guarded by mu_
  std::map<std::string, Session> sessions_;       // guarded by mu_, by sid
  std::vector<Code> codes_;                       // guarded by mu_
  std::map<std::string, std::string> situations_; // guarded by mu_
  std::vector<std::string> tokens_;               // guarded by mu_
  std::map<std::string, int> hits_;               // guarded by mu_
  std::map<size_t, std::vector<SubMaterial>> materials_;        // guarded by mu_
  std::map<size_t, std::vector<SubPublication>> publications_;  // guarded by mu_
  uint64_t counter_ = 0;                          // guarded by mu_
};

// The console after a redesign, as the situation "redesign" asks for every page it serves: the
// same texts, behaviour and look under other names. variant names one or more of (a comma
// list; "all" is every one):
//   classes   every class name of the page renamed, in its markup, styles and scripts
//   ids       every element id renamed (and the labels' "for")
//   fields    every form field's name renamed
//   layout    every button in a wrapper of its own, and the button groups of a bar in reverse
//             order (the first button of the bottom bar is no longer the first)
std::string redesigned(const std::string& page, const std::string& variant);

// The redesign variants, one at a time.
inline const std::vector<std::string>& redesignVariants() {
  static const std::vector<std::string> v = {"classes", "ids", "fields", "layout"};
  return v;
}

// Registers the video page of a new video and its endpoints (tests/console/sub_video.cc):
//   /cgi-bin/appmsg            t=media/videomsg_edit: the new-video page (upload control,
//                              title, cover tiles and dialog, originality switch and notice,
//                              agreement, save buttons, "提交视频" confirmation);
//                              action=list_video: the account's video materials (JSON).
//                              The editor tab its "保存并发表" opens
//                              (t=media/appmsg_edit_v2&appmsgid=ID) is served by
//                              addEditorPages, registered after it and wrapping this path
//   /cgi-bin/sub_vupload       the page's chunked upload (begin, chunk, finish)
//   /cgi-bin/sub_vcover        the cover image the cover dialog uploads
//   /cgi-bin/sub_vsave         the save of the video page (adds the material)
// Situations read by the video page (setSituation, read when the page is served):
//   video_page    noupload | noupload_login   no upload control (with a login prompt)
//   upload        slow | stall                five paced steps | stops at 37%
//   video         short                       the originality toast of a short video
//   cover         noclass | norecommend       library tile without its class | no tiles
//   cover_next    stuck                       "下一步" never becomes clickable
//   crop          confirm_only                the crop step offers "确定" only
//   cover_close   stuck                       the cover dialog stays after the crop
//   auto_cover    editor                      a recommended tile opens a cover editor
//   original      on | direct | nolabel       already on | on without notice | notice
//                                             without the agreement label
//   submit_dialog always | <n>                "提交视频" after every answer | n times
//   save          noeffect                    "保存" does nothing
//   editor_tab    none                        "保存并发表" opens no tab
// The "保存" button and the cover tiles accept only trusted (real mouse) clicks.
void registerVideoPages(SubstituteConsole& console);

// The editor tab, the material editor of a resend, the mass-send endpoint and the publish
// records of the home page (sub_editor.cc).
void addEditorPages(SubstituteConsole& c);

// The console on a server of its own (for programs whose console origin points at it).
class SubstituteServer {
 public:
  static std::unique_ptr<SubstituteServer> start(std::shared_ptr<SubstituteConsole> console);
  std::string origin() const;
  SubstituteConsole& console() { return *console_; }

 private:
  std::shared_ptr<SubstituteConsole> console_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace lanwo::testing
