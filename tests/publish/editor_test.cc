// The editor tab's send step and the resend of a material, end to end: Chromium under a
// display, driving the substitute console's editor pages; every success is proven by the
// console's publish records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/text.h"
#include "console/entry.h"
#include "console/page.h"
#include "console/substitute.h"
#include "mp/origin.h"
#include "mp/types.h"
#include "publish/editor.h"
#include "publish/resend.h"
#include "publish/sent.h"
#include "support/browser_env.h"
#include "support/console_login.h"
#include "support/files.h"
#include "support/lines.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;

namespace {

// The message of a send whose result was not confirmed.
std::string unconfirmed(const std::string& cause) { return publish::kSentUnconfirmedPrefix + cause; }

Ctx bg() { return Context::background(); }


// Texts of n characters.
std::string chars(const std::string& unit, size_t n) {
  std::string s;
  // n counts copies of the unit, not bytes: chars("长", 70) is 70 characters but 210 bytes of
  // UTF-8, which matters because the title and description limits below are checked in characters.
  for (size_t i = 0; i < n; i++) s += unit;
  return s;
}

// One logged-in browser and one console for the whole program: logging in is the slow part,
// and every case works on materials of its own.
struct World {
  // Shared ownership, because the request handler installed in SetUpTestSuite holds its own copy
  // of this pointer.
  std::shared_ptr<SubstituteConsole> console;
  std::shared_ptr<cdp::Browser> browser;
  // The session token from the login. It goes into both the editor addresses and the protocol
  // client, so it must belong to the same session as the browser's cookies.
  std::string token;
};

// Null until a login has fully succeeded, and then shared by every suite built on EditorFlows.
// SetUp takes non-null to mean that all three fields are usable.
World* world = nullptr;

// Logs the browser in through the QR page, playing the phone; the session token ("" on failure).
std::string logIn(SubstituteConsole& con, cdp::Browser& b) {
  console::prepare(b);
  auto tok = logInBrowser(con, b, 0);
  if (!tok) {
    // ADD_FAILURE instead of ASSERT, because the fatal macros can only be used in functions
    // returning void. The empty token tells the caller to stop.
    ADD_FAILURE() << "login: " << tok.error().message();
    return "";
  }
  return *tok;
}

// Base of the browser tests. It sets up the shared world once, clears the console's switches
// before each case, and gives the cases a client, a records check and editor addresses for the
// logged-in session.
class EditorFlows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!canRunBrowser()) return;
    // GoogleTest calls this once for each suite that derives from the fixture, so later suites
    // find the world ready and skip the login.
    if (world) return;
    auto w = new World();
    w->console = std::make_shared<SubstituteConsole>();
    // Capturing the shared pointer by value keeps the console alive as long as the handler. The
    // handler must be in place before the login, whose pages it serves.
    setConsole([c = w->console](const http::Request& r) { return c->handle(r); });
    auto b = launchConsoleBrowser();
    if (!b) {
      // Leaving world null makes each case of this suite fail in SetUp with a clear message, and a
      // later suite will try the launch again.
      ADD_FAILURE() << b.error().message();
      return;
    }
    w->browser = *b;
    auto tok = logIn(*w->console, *w->browser);
    if (tok.empty()) return;
    w->token = tok;
    // Assigned last, after the token is known to be non-empty, so a half-built world is never
    // visible to the cases.
    world = w;
  }

  void SetUp() override {
    // A machine without a display or an executable Chromium skips the cases. If both are there but
    // the login failed, the assertion after this fails them instead.
    if (!std::getenv("DISPLAY") || access(chromiumPath().c_str(), X_OK) != 0)
      GTEST_SKIP() << "needs a display and Chromium";
    ASSERT_TRUE(world) << "the logged-in browser did not start";
    // The console outlives each case, so what an earlier case stored under these keys would steer
    // the next one. Clearing editor.sentDesc also keeps the description check from passing on an
    // earlier send's value.
    for (const char* k : {"editor.tips", "editor.title", "editor.desc", "editor.send", "editor.layers",
                          "editor.verifyMs", "editor.outcome", "editor.lateMs", "editor.sentTitle", "editor.sentDesc"})
      con().setSituation(k, "");
  }

  SubstituteConsole& con() { return *world->console; }

  // A client of the logged-in session, as the publish pipeline builds one.
  mp::Client client() {
    mp::Client c;
    // Only the host text is swapped for the loopback address, so the scheme and port of the
    // console's origin stay as they are.
    c.Base = replaceAll(mp::consoleOrigin(), "mp.lanwo.localhost", "127.0.0.1");
    c.Endpoints = mp::defaultEndpoints();
    c.Token = world->token;
    // The cookies are read from the live browser at this moment, which puts the client in the same
    // session as the token. Call this after the login.
    auto cookies = console::ConsoleCookies(*world->browser, bg());
    // A non-fatal check, since the function has to return a client. A missing cookie jar is
    // recorded as a failure and the case goes on.
    EXPECT_TRUE(cookies && !cookies->empty());
    if (cookies) c.Cookies = *cookies;
    return c;
  }

  // The publish pipeline's question: is the title among the first three records?
  std::function<Result<bool>(const Ctx&, const std::string&)> checkPublished() {
    // The returned function outlives this call and std::function needs a copyable target, so the
    // client sits behind a shared pointer captured by value. One client, with one snapshot of the
    // cookies, serves every poll.
    auto c = std::make_shared<mp::Client>(client());
    return [c](const Ctx& ctx, const std::string& title) -> Result<bool> {
      // Fetched anew on each call, so a record that turns up between two polls is seen by the
      // later one.
      LW_TRY(auto records, c->PublishRecords(ctx));
      for (size_t i = 0; i < records.size() && i < 3; i++)
        if (trimSpace(records[i]) == trimSpace(title)) return true;
      return false;
    };
  }

  // Read straight from the console, bypassing both the page and the client, so it is evidence
  // independent of the code being tested. The list covers the whole program run, not just the
  // current case.
  std::vector<std::string> publishedTitles() {
    std::vector<std::string> out;
    for (auto& p : con().publications(0)) out.push_back(p.title);
    return out;
  }

  // Carries the shared session's token. A case with a browser of its own must replace that token
  // with its own before opening the address.
  std::string editorAddress(const std::string& id) {
    return siteURL("/cgi-bin/appmsg?t=media/appmsg_edit_v2&action=edit&isNew=1&type=10&material_type=15&material_id=" +
                   id + "&token=" + world->token + "&lang=zh_CN");
  }
};

// ---- the editor tab ----

struct EditorCase {
  // Also becomes part of the GoogleTest name through the lambda at the end of the instantiation,
  // so it must be unique in the table and hold only letters, digits and underscores.
  std::string name;
  // Console switches applied before the editor page is opened.
  std::map<std::string, std::string> situations;
  // The title stored with the material. It can differ from videoTitle, which is how the table
  // tells a title shown by the page from one filled in by the step.
  std::string materialTitle;
  std::string videoTitle;  // the item's title handed to the step
  std::string desc;
  std::string wantError;   // empty: published
  std::string wantPublished;  // the title the records must list; empty with an error: none
  // Each must be logged at least once. Their order is not checked.
  std::vector<std::string> wantLines;
  // Prefixes: a case fails if any logged line starts with one of them.
  std::vector<std::string> absentLines;
  std::string wantSnapshot;  // a step whose screenshot must exist
  std::string wantDesc;      // what the send carried as the description, when set
  int wantTipLines = 0;      // "关掉了 1 个引导提示" lines
};

// GoogleTest picks this up when it prints a parameter. The name is readable where its fallback, a
// byte dump of the struct, is not.
void PrintTo(const EditorCase& c, std::ostream* os) { *os << c.name; }

// Uses WithParamInterface instead of TestWithParam, because EditorFlows already derives from
// testing::Test and a second Test base would be ambiguous.
class EditorTab : public EditorFlows, public ::testing::WithParamInterface<EditorCase> {};

TEST_P(EditorTab, Outcome) {
  const EditorCase& tc = GetParam();
  // Has to come before the tab is created, so that the page is served with the case's switches
  // already set.
  for (auto& [k, v] : tc.situations) con().setSituation(k, v);
  // The fresh id is what separates this case from the others in the shared console; the send count
  // and the not-published check below both go by it, not by the title.
  std::string id = con().addMaterial(0, SubMaterial{"", tc.materialTitle, "v.mp4", 1000, "", "", false});

  // The tab "保存并发表" opens, taken over as the publish flow does.
  auto b = world->browser;
  // Taken before the tab is created. WaitNewPage finds the new tab as the one missing from this
  // list, so a later snapshot would already contain it and the wait would find nothing.
  auto known = b->pageTargetIDs();
  auto made = b->browserCall(bg(), "Target.createTarget", Json{{"url", editorAddress(id)}}, 20s);
  ASSERT_TRUE(made) << made.error().message();
  auto [target, found] = b->WaitNewPage(bg(), known, 20s);
  ASSERT_TRUE(found);
  auto tab = b->AttachTab(bg(), target);
  ASSERT_TRUE(tab) << tab.error().message();
  // The pair holds the attached page and the function that releases it. The page is used only
  // until detach is called.
  auto [page, detach] = *tab;
  console::prepare(*page);

  TempDir debug;
  publish::EditorInputs in;
  // A subdirectory that the test does not create, so the snapshot checks below also require the
  // step to make it.
  in.DebugDir = debug.path() + "/snap";
  in.Desc = tc.desc;
  in.Title = tc.videoTitle;
  in.CheckPublished = checkPublished();
  publish::EditorWaits waits;
  waits.confirmPass = 5s;   // the substitute shows each layer as the click lands
  waits.sendReady = 4s;     // only the never-ready button waits this out
  waits.verifyNote = 1s;
  // Sits between the two verification cases: the one cleared after 8000 ms fits into 20 s, the one
  // set to 600000 ms runs into the timeout. The value also shows in the expected line "最多等 20 秒".
  // With a note every second, the 8 s wait is long enough to log "仍在等待扫码验证…".
  waits.verify = 20s;
  waits.records = 8s;       // the substitute's late record arrives after 2 s
  waits.result = 30s;       // the substitute shows its outcome at once

  Lines lines;
  in.Waits = waits;
  auto r = publish::PublishMaterialEditor(bg(), *page, lines.sink(), in);
  // Detach and close before the first assertion. A failed ASSERT leaves the function at once, and
  // the tab would otherwise stay open in the browser that the remaining cases share.
  detach();
  (void)b->browserCall(bg(), "Target.closeTarget", Json{{"targetId", target}}, 10s);

  if (tc.wantError.empty()) {
    ASSERT_TRUE(r) << r.error().message() << "\n" << lines.dump();
  } else {
    ASSERT_FALSE(r) << lines.dump();
    // The whole message must match, so the prefix for an unconfirmed send is checked along with
    // the cause: it separates "was sent, result unknown" from an error raised before the send.
    EXPECT_EQ(r.error().message(), tc.wantError) << lines.dump();
  }
  auto titles = publishedTitles();
  // Never sent twice, whatever the case.
  const auto sent = con().publications(0);
  // Counted by material id, so sends of other cases don't matter. The limit is one and not exactly
  // one, because the cases that stop early send nothing.
  EXPECT_LE(std::count_if(sent.begin(), sent.end(), [&](const auto& p) { return p.materialId == id; }), 1)
      << lines.dump();
  if (!tc.wantPublished.empty()) {
    // Looks through the titles of the whole run, so each expected title must be used by one case
    // only, or an earlier publication could satisfy it.
    EXPECT_NE(std::find(titles.begin(), titles.end(), tc.wantPublished), titles.end()) << lines.dump();
  } else {
    // Goes by id and not by title, so a publication under an unexpected or empty title is still
    // caught.
    for (auto& p : con().publications(0)) EXPECT_NE(p.materialId, id) << "published: " << p.title;
  }
  for (auto& l : tc.wantLines) EXPECT_GE(lines.count(l), 1) << "missing line: " << l << "\n" << lines.dump();
  for (auto& l : tc.absentLines)
    EXPECT_FALSE(lines.any([&](const std::string& s) { return startsWith(s, l); })) << l << "\n" << lines.dump();
  if (!tc.wantSnapshot.empty()) {
    EXPECT_TRUE(std::filesystem::exists(in.DebugDir + "/" + tc.wantSnapshot + ".png")) << tc.wantSnapshot;
  }
  // An exact count, also for the cases that leave the field at 0: a tip line logged where no tip
  // was set up fails them.
  EXPECT_EQ(lines.count("关掉了 1 个引导提示"), tc.wantTipLines) << lines.dump();
  if (!tc.wantDesc.empty()) {
    // Compares what reached the console with the send, not what the page displayed.
    EXPECT_EQ(con().situation("editor.sentDesc"), tc.wantDesc);
  }
}

// Longer than the title limit on purpose. The empty title is filled with the first 64 of the 70
// characters, which is what gets published; the log shortens it further, to 40 characters in the
// filling line and 60 in the title line, each followed by "…".
const std::string kLong70 = chars("长", 70);
// Longer than the description limit: of these 200 characters the send must carry 120, while the
// log line shows the first 40 and "…".
const std::string kDesc200 = chars("简", 200);

// Values are positional, in the field order of EditorCase; a trailing wantTipLines may be left out
// and is then 0. The layer counts show what counts as handled: "notify,only" gives 2, but
// "notify,verify" gives 1, since the QR verification is waited for and not clicked. In the draft
// cases the same page outcome ends differently: a record arriving after 2000 ms falls within the 8
// s of polling and turns it into success, while one that never arrives leaves the send
// unconfirmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditorTab,
    ::testing::Values(
        EditorCase{"PublishedThroughTwoLayersAfterThreeTips",
                   {{"editor.tips", "3"}, {"editor.layers", "notify,only"}},
                   "编辑页发表一",
                   "编辑页发表一",
                   kDesc200,
                   "",
                   "编辑页发表一",
                   {"关掉了 1 个引导提示", "发表页标题：编辑页发表一", "已填入简介：" + chars("简", 40) + "…",
                    "点击「发表」", "已点「继续发表」（真实点击）", "已点「发表」（真实点击）", "发表确认已处理 2 层"},
                   {"发表页标题是空的"},
                   "16-sent",
                   chars("简", 120),
                   3},
        // A clicked layer that stays a moment (its button still there, or only its text) is
        // neither clicked again nor taken for the end of the layers.
        EditorCase{"ALingeringLayerIsClickedOnce",
                   {{"editor.layers", "notify,only"}, {"editor.layerClose", "linger:800"}},
                   "慢慢关的确认框",
                   "慢慢关的确认框",
                   "",
                   "",
                   "慢慢关的确认框",
                   {"已点「继续发表」（真实点击）", "已点「发表」（真实点击）", "发表确认已处理 2 层"},
                   {},
                   "",
                   ""},
        EditorCase{"AFadingLayerIsWaitedOut",
                   {{"editor.layers", "notify,only"}, {"editor.layerClose", "fade:800"}},
                   "渐隐的确认框",
                   "渐隐的确认框",
                   "",
                   "",
                   "渐隐的确认框",
                   {"已点「继续发表」（真实点击）", "已点「发表」（真实点击）", "发表确认已处理 2 层"},
                   {},
                   "",
                   ""},
        EditorCase{"OnlyButtonIsPublish",
                   {{"editor.layers", "only"}, {"editor.desc", "none"}},
                   "只有发表按钮",
                   "只有发表按钮",
                   "简介",
                   "",
                   "只有发表按钮",
                   {"已点「发表」（真实点击）", "发表确认已处理 1 层", "素材里有简介，但这个发布页没有简介框，跳过"},
                   {},
                   "",
                   ""},
        EditorCase{"OlderEditorSentAgain",
                   {{"editor.layers", "none"}, {"editor.outcome", "older"}},
                   "转到旧版编辑页",
                   "转到旧版编辑页",
                   "",
                   "",
                   "转到旧版编辑页",
                   {"已进入视频消息编辑页，再点一次「发表」", "发表完成，当前页面："},
                   {"发表确认已处理", "页面看起来像存了草稿"},
                   "",
                   ""},
        EditorCase{"DraftConfirmedByTheRecords",
                   {{"editor.outcome", "late"}, {"editor.lateMs", "2000"}},
                   "草稿随后出现在记录里",
                   "草稿随后出现在记录里",
                   "",
                   "",
                   "草稿随后出现在记录里",
                   {"页面看起来像存了草稿，去发表记录核对…", "发表记录里已有这条，确认发表成功"},
                   {"发表完成"},
                   "",
                   ""},
        EditorCase{"DraftNotConfirmed",
                   {{"editor.outcome", "draft"}},
                   "只存成了草稿",
                   "只存成了草稿",
                   "",
                   unconfirmed("视频只被保存成草稿，没有真正发表（发表记录里查不到这条；常见原因：视频还在审核/转码，或该账号暂时不能群发）"),
                   "",
                   {"页面看起来像存了草稿，去发表记录核对…"},
                   {"发表记录里已有这条"},
                   "16-sent",
                   ""},
        EditorCase{"VerificationWaitedForAndCleared",
                   {{"editor.layers", "notify,verify"}, {"editor.verifyMs", "8000"}},
                   "扫码验证后发表",
                   "扫码验证后发表",
                   "",
                   "",
                   "扫码验证后发表",
                   {"需要微信扫码验证，请用手机扫码（最多等 20 秒）…", "仍在等待扫码验证…", "微信验证已通过，继续",
                    "发表确认已处理 1 层"},
                   {},
                   "15-verify-qr",
                   ""},
        EditorCase{"VerificationNeverDone",
                   {{"editor.layers", "verify"}, {"editor.verifyMs", "600000"}},
                   "扫码一直没完成",
                   "扫码一直没完成",
                   "",
                   unconfirmed("等待微信扫码验证超时，已中止（扫码通过后可重新发布）"),
                   "",
                   {"仍在等待扫码验证…"},
                   {"微信验证已通过"},
                   "15-verify-timeout",
                   ""},
        EditorCase{"AvatarBlocks",
                   {{"editor.layers", "avatar"}},
                   "没有头像",
                   "没有头像",
                   "",
                   "微信要求先完善公众号头像才能发表：请到「设置与开发 → 账号设置 → 公开信息」上传头像后再试",
                   "",
                   {"发表被拦：该公众号未设置头像，请先完善公众号头像后再发表。"},
                   {"发表确认已处理"},
                   "15-need-avatar",
                   ""},
        EditorCase{"EmptyTitleFilledFromTheVideo",
                   {{"editor.title", "empty"}},
                   "",
                   kLong70,
                   "",
                   "",
                   chars("长", 64),
                   {"发表页标题是空的，按素材标题补上：" + chars("长", 40) + "…",
                    "发表页标题：" + chars("长", 60) + "…"},
                   {"⚠ 补标题失败"},
                   "",
                   ""},
        EditorCase{"DisplayedTitleIsNotRefilled",
                   {{"editor.title", "placeholder"}},
                   "显示在占位里的标题",
                   "另一个视频标题",
                   "",
                   "",
                   "显示在占位里的标题",
                   {"发表页标题：显示在占位里的标题"},
                   {"发表页标题是空的"},
                   "",
                   ""},
        EditorCase{"EmptyTitleWithoutVideoTitle",
                   {{"editor.title", "empty"}},
                   "",
                   "  ",
                   "",
                   "发表页的标题是空的，已中止（请到后台手动补标题）",
                   "",
                   {},
                   {"点击「发表」"},
                   "12-title-empty",
                   ""},
        EditorCase{"SendButtonNeverReady",
                   {{"editor.send", "disabled"}},
                   "发表按钮不可点",
                   "发表按钮不可点",
                   "",
                   "「发表」按钮一直不可点（可能还有必填项没填）",
                   "",
                   {"发表页标题：发表按钮不可点"},
                   {"点击「发表」"},
                   "13-send-disabled",
                   ""}),
    [](const auto& info) { return info.param.name; });

// ---- resending a material ----

struct ResendCase {
  std::string name;
  std::map<std::string, std::string> situations;
  // When empty, the flow has nothing to look for in the records and must report the send as
  // unconfirmed.
  std::string title;
  int newerMaterials;  // materials added after it (the list shows the newest 20)
  // False passes a null client, which leaves the flow without a way to read the publish records.
  bool withClient;
  std::string wantError;
  // Kept apart from wantError because the two can disagree: WithoutClient does publish, yet must
  // return an unconfirmed error, as the flow cannot prove it.
  bool wantPublished;
  std::vector<std::string> wantLines;
};

void PrintTo(const ResendCase& c, std::ostream* os) { *os << c.name; }

class Resend : public EditorFlows, public ::testing::WithParamInterface<ResendCase> {};

TEST_P(Resend, Outcome) {
  const ResendCase& tc = GetParam();
  for (auto& [k, v] : tc.situations) con().setSituation(k, v);
  // Added before the newer ones, so that they push it down the list. With 20 newer materials it is
  // number 21 and falls outside the newest 20, and the flow has to take the title from the editor
  // page.
  std::string id = con().addMaterial(0, SubMaterial{"", tc.title, "v.mp4", 1000, "", "", false});
  for (int i = 0; i < tc.newerMaterials; i++) con().addMaterial(0, SubMaterial{"", fmt::format("较新的素材 {}", i), "v.mp4", 1000, "", "", false});

  // Built for every case, but handed over only when the case asks for it. It is a local object
  // passed by pointer, so it has to live until the call returns.
  mp::Client c = client();
  Lines lines;
  // Unlike the editor step, this takes the browser and a material id instead of an open page:
  // finding the title and opening the editor are part of what is tested.
  auto r = publish::SendExistingMaterial(bg(), world->browser.get(), tc.withClient ? &c : nullptr, world->token, id,
                                         lines.sink());
  if (tc.wantError.empty()) {
    ASSERT_TRUE(r) << r.error().message() << "\n" << lines.dump();
  } else {
    ASSERT_FALSE(r) << lines.dump();
    EXPECT_EQ(r.error().message(), tc.wantError) << lines.dump();
  }
  bool published = false;
  // Matching by id ignores what other cases published in the shared console.
  for (auto& p : con().publications(0)) published = published || p.materialId == id;
  EXPECT_EQ(published, tc.wantPublished) << lines.dump();
  for (auto& l : tc.wantLines) EXPECT_GE(lines.count(l), 1) << "missing line: " << l << "\n" << lines.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Resend,
    ::testing::Values(
        ResendCase{"ConfirmedByTheRecords",
                   {},
                   "重新群发的一条视频素材",
                   0,
                   true,
                   "",
                   true,
                   {"素材：重新群发的一条视频素材", "点击「发表」（页面按钮）", "发表记录里已出现这条，确认发表成功"}},
        ResendCase{"OnlyButtonIsPublish",
                   {{"editor.layers", "only"}},
                   "重发：只有一个发表按钮",
                   0,
                   true,
                   "",
                   true,
                   {"发表记录里已出现这条，确认发表成功"}},
        ResendCase{"BeyondTheListConfirmedByTheEditorsTitle",
                   {},
                   "列表之外的旧素材标题",
                   20,
                   true,
                   "",
                   true,
                   {"素材（编辑页标题）：列表之外的旧素材标题", "发表记录里已出现这条，确认发表成功"}},
        ResendCase{"VerificationStops",
                   {{"editor.layers", "verify"}, {"editor.verifyMs", "600000"}},
                   "重发要扫码验证",
                   0,
                   true,
                   unconfirmed("需要微信扫码验证，请在浏览器里扫码后再点「重新发表」"),
                   false,
                   {}},
        ResendCase{"MaterialWithoutTitle",
                   {},
                   "",
                   0,
                   true,
                   unconfirmed("点了发表，但不知道素材标题，无法在发表记录里核对，请到公众号后台确认"),
                   false,
                   {"没等到第二个「发表」按钮（可能已经直接发表，或页面变了）"}},
        ResendCase{"WithoutClient",
                   {},
                   "没有协议客户端",
                   0,
                   false,
                   unconfirmed("点了发表，但不知道素材标题，无法在发表记录里核对，请到公众号后台确认"),
                   true,
                   {}}),
    [](const auto& info) { return info.param.name; });

// A browser that goes away while the step waits ends it at once with "浏览器已关闭", not after the
// step's own wait (a minute for the send button).
TEST_F(EditorFlows, ClosedBrowserEndsTheStep) {
  // A button that never becomes ready holds the step in its wait, which gives the test a stable
  // moment at which to close the browser.
  con().setSituation("editor.send", "disabled");
  // A separate browser with a fresh profile, because closing the shared one would break every case
  // that runs afterwards.
  auto b = cdp::Browser::Launch(bg(), chromiumPath(), freshProfile(), "", 1180, 820, "");
  ASSERT_TRUE(b) << b.error().message();
  auto own = *b;
  std::string token = logIn(con(), *own);
  ASSERT_FALSE(token.empty());
  std::string id = con().addMaterial(0, SubMaterial{"", "浏览器中途关闭", "v.mp4", 1000, "", "", false});
  // editorAddress writes the shared session's token into the address. This browser logged in on
  // its own, so its token has to take that place.
  ASSERT_TRUE(own->Navigate(bg(), replaceAll(editorAddress(id), world->token, token)));

  Lines lines;
  // Waits keeps its defaults here, unlike in EditorTab: the test is about the full-length wait
  // being cut short. CheckPublished can stay unset because the disabled button keeps the step from
  // sending.
  publish::EditorInputs in;
  in.Title = "浏览器中途关闭";
  // launch::async forces a second thread; a deferred task would not start until get(). The lambda
  // holds references to own, lines and in, all declared before fut. The future is therefore
  // destroyed first, and its destructor waits for the step, even when an ASSERT leaves early.
  auto fut = std::async(std::launch::async,
                        [&] { return publish::PublishMaterialEditor(bg(), *own, lines.sink(), in); });
  // This line is logged before the step waits for the send button, so seeing it means that the
  // page has been read and the wait is next.
  ASSERT_TRUE(waitUntil([&] { return lines.count("发表页标题：浏览器中途关闭") > 0; }, 60s)) << lines.dump();
  own->Close();
  // Liveness bound well below the step's own minute of waiting for the button.
  ASSERT_EQ(fut.wait_for(40s), std::future_status::ready);
  auto r = fut.get();
  ASSERT_FALSE(r);
  // Exact text: the closed browser must be reported as such, not as a button that was never ready.
  EXPECT_EQ(r.error().message(), "浏览器已关闭");
}

TEST_F(EditorFlows, ClosedBrowserEndsTheResend) {
  con().setSituation("editor.send", "disabled");
  auto b = cdp::Browser::Launch(bg(), chromiumPath(), freshProfile(), "", 1180, 820, "");
  ASSERT_TRUE(b) << b.error().message();
  auto own = *b;
  std::string token = logIn(con(), *own);
  ASSERT_FALSE(token.empty());
  std::string id = con().addMaterial(0, SubMaterial{"", "重发时浏览器关闭", "v.mp4", 1000, "", "", false});

  Lines lines;
  // The same arrangement as in the previous test, here for the resend flow. own keeps the browser
  // object alive while the other thread works through the raw pointer; Close ends the browser, not
  // the object.
  auto fut = std::async(std::launch::async, [&] {
    return publish::SendExistingMaterial(bg(), own.get(), nullptr, token, id, lines.sink());
  });
  ASSERT_TRUE(waitUntil([&] { return lines.count("打开素材编辑页") > 0; }, 30s)) << lines.dump();
  // The log line alone only shows that the editor is being opened. Waiting for text in the body as
  // well moves the close closer to the wait for the button.
  ASSERT_TRUE(waitUntil([&] { return own->HasText(bg(), "body", "视频素材"); }, 30s));
  own->Close();
  // Liveness bound well below the resend's 90 seconds of waiting for the button.
  ASSERT_EQ(fut.wait_for(40s), std::future_status::ready);
  auto r = fut.get();
  ASSERT_FALSE(r);
  // Closed while the page loads or while the flow waits for the button.
  EXPECT_TRUE(endsWith(r.error().message(), "浏览器已关闭")) << r.error().message();
}

// jsStr returns a complete literal with its surrounding quotes. The five characters a\b"c become
// nine: the backslash and the quote gain a backslash each, and two quotes enclose the result.
// Chinese text passes through unescaped.
TEST(EditorScript, JsStrEscapesBackslashAndQuote) {
  struct {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\\b\"c", "\"a\\\\b\\\"c\""},
      {"发表", "\"发表\""},
  };
  for (auto& c : cases) EXPECT_EQ(publish::jsStr(c.in), c.want) << c.in;
}

}  // namespace
