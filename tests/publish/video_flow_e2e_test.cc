// The video page flow end to end: Chromium under a display, driving the substitute console's
// video page; saves proven by the console's material list read over the protocol, and
// "保存并发表" followed through the editor tab to the publish records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "base/crypto.h"
#include "base/text.h"
#include "console/entry.h"
#include "console/page.h"
#include "console/substitute.h"
#include "mp/client.h"
#include "mp/origin.h"
#include "publish/flow.h"
#include "publish/sent.h"
#include "support/browser_env.h"
#include "support/console_login.h"
#include "support/files.h"
#include "support/lines.h"
#include "support/video.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Each call hands out the background context, so no call made through it has a deadline of its
// own; limits come from the waits and timeouts in the options.
Ctx bg() { return Context::background(); }


// Decoded, this is the cover image of the tests. The page names an uploaded cover by a digest,
// which is compared with the SHA-256 of these same decoded bytes.
const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// The situations a test may switch on for the video page. The console is shared by the whole suite
// and keeps its settings, so a name used in a test but absent here would carry its value into the
// tests that follow.
const std::vector<std::string> kSituations = {"video_page", "upload", "video", "cover", "cover_next", "crop",
                                              "cover_close", "auto_cover", "original", "submit_dialog", "save",
                                              "editor_tab"};

// The same for the editor tab. The two sent values are read back rather than set: clearing them
// keeps a description sent in one case from passing as the result of the next.
const std::vector<std::string> kEditorSituations = {"editor.tips",   "editor.title",   "editor.desc",
                                                    "editor.send",   "editor.layers",  "editor.verifyMs",
                                                    "editor.outcome", "editor.lateMs", "editor.sentTitle",
                                                    "editor.sentDesc"};

// An existing file is overwritten, which CoverSteps uses to turn the cover into a text file. The
// stream closes on return, so the bytes are written out before a path reaches the browser.
void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// Pseudo-random content fixed by size and seed, so a test can work out the expected digest again
// without keeping the bytes. With seed 0, x starts at 1, the first step gives 1015568748, and its
// top byte, 60, becomes the first byte of the file.
std::string fileBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after very few steps.
    // The unsigned arithmetic wraps at 32 bits by definition, so the content is the same on every
    // platform.
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// One login for the whole suite: a browser, the substitute console and the session token.
class VideoFlow : public ::testing::Test {
 protected:
  // Nothing is asserted here: on a failure browser_ stays null or token_ empty, and SetUp turns
  // that into a failure of each test. The console has to be served before the login, which goes
  // through console_.
  static void SetUpTestSuite() {
    if (!canRunBrowser()) return;
    served_ = new ServedConsole();
    console_ = served_->console;
    auto b = launchConsoleBrowser(1180, 900);
    if (!b) return;
    browser_ = *b;
    token_ = logIn(*browser_);
  }
  // The browser goes first, while the console it talks to is still served; the shared pointer to
  // the console is dropped before its owner is deleted. After an early return from SetUpTestSuite
  // the pointers are null and this does nothing.
  static void TearDownTestSuite() {
    if (browser_) browser_->Close();
    browser_.reset();
    console_.reset();
    delete served_;
    served_ = nullptr;
  }

  // Logs the browser in as the first account; the token ("" when the login failed).
  static std::string logIn(cdp::Browser& b) {
    // An error becomes an empty token, so callers need one check only: SetUp and the tests with
    // their own browser assert that the token is not empty.
    auto tok = logInBrowser(*console_, b, 0);
    return tok ? *tok : "";
  }

  // Runs before each test: a skip or a failed assertion here keeps the test body from running. It
  // also brings the shared console back to its plain behaviour, whatever the test before has set.
  void SetUp() override {
    if (!canRunBrowser()) GTEST_SKIP() << "needs a display and Chromium";
    ASSERT_TRUE(browser_ && !token_.empty()) << "the suite's browser did not log in";
    for (const auto& k : kSituations) console_->setSituation(k, "");
    for (const auto& k : kEditorSituations) console_->setSituation(k, "");
    // Limits for the substitute page, some of which are waited out in full by the failure cases.
    // GoogleTest builds a new fixture for each test, so a test may change waits_ without affecting
    // another.
    waits_.uploadControl = 40s;
    waits_.savePerAttempt = 4s;
    waits_.coverNext = 4s;
    waits_.coverClose = 3s;
  }

  // A video file of n bytes in the test's folder.
  mp::VideoItem video(const std::string& title, size_t n = 300 * 1024) {
    // The counter is raised before it is used, so the first video of a test is v1.mp4, filled with
    // seed 1. Tests that check digests rely on files_ still being the seed of the latest video.
    std::string path = dir_.path() + "/" + "v" + std::to_string(++files_) + ".mp4";
    writeFile(path, fileBytes(n, files_));
    mp::VideoItem v;
    v.Path = path;
    v.Title = title;
    v.SizeBytes = static_cast<int64_t>(n);
    return v;
  }
  // One fixed path, written anew at each call, so a cover spoiled by an earlier case is a real
  // image again.
  std::string png() {
    std::string path = dir_.path() + "/cover.png";
    writeFile(path, *base64Decode(kPngBase64));
    return path;
  }

  // A protocol client with the suite browser's session.
  static Result<mp::Client> client(const Ctx& ctx) {
    // A new client per call takes the cookies the browser holds at that moment. These helpers are
    // static so that they can be assigned directly to the callbacks of the publish options.
    mp::Client c;
    c.Base = mp::consoleOrigin();
    c.Token = token_;
    c.Endpoints = mp::defaultEndpoints();
    LW_TRY(c.Cookies, console::ConsoleCookies(*browser_, ctx));
    return c;
  }
  // The material list and the publish-records check over the protocol, as publishing wires them.
  static Result<std::map<std::string, std::string>> listMaterials(const Ctx& ctx) {
    LW_TRY(auto c, client(ctx));
    return publish::listMaterialsWith(ctx, c);
  }
  static Result<bool> checkPublished(const Ctx& ctx, const std::string& title) {
    LW_TRY(auto c, client(ctx));
    return publish::checkPublishedWith(ctx, c, title);
  }
  // The least a real save needs: without ListMaterials the flow refuses to save, as
  // SavingWithoutMaterialListClicksNothing shows.
  publish::PublishOptions saving() {
    publish::PublishOptions o;
    o.ListMaterials = listMaterials;
    return o;
  }
  publish::PublishOptions dryRun() {
    publish::PublishOptions o;
    o.DryRun = true;
    return o;
  }

  // The waits are copied in here and replace whatever o.Waits held, so a test adjusts waits_
  // instead. This goes through the suite's browser and token; tests with a browser of their own
  // call PublishVideo directly and must set o.Waits themselves.
  Status run(const mp::VideoItem& v, publish::PublishOptions o, Lines& log) {
    o.Waits = waits_;
    return publish::PublishVideo(bg(), browser_.get(), token_, log.sink(), v, o);
  }
  // String() turns flags and counters into text, so a test compares with "true" or "0". An
  // evaluation error comes back in angle brackets, which matches no expected value and shows its
  // reason in the failure message.
  std::string pageValue(const std::string& expr) {
    auto r = browser_->Eval(bg(), "String(" + expr + ")");
    return r ? *r : "<" + r.error().message() + ">";
  }

  // Shared by all tests of the suite, since a browser start and a login are slow. The members
  // below them without static are new for each test, and the folder with its videos goes away with
  // the test.
  static inline ServedConsole* served_ = nullptr;
  static inline std::shared_ptr<SubstituteConsole> console_;
  static inline std::shared_ptr<cdp::Browser> browser_;
  static inline std::string token_;
  TempDir dir_;
  int files_ = 0;
  publish::FlowWaits waits_;
};

TEST_F(VideoFlow, SaveIsProvenByTheMaterialList) {
  auto v = video("岚沃测试视频 一");
  // Materials pile up in the shared console from test to test, so the tests compare with a count
  // taken beforehand and never with a fixed number.
  auto before = console_->materials(0).size();
  // The product's wait after a save click: a click the page ignored would cost all of it.
  waits_.savePerAttempt = publish::FlowWaits{}.savePerAttempt;
  Lines log;
  auto o = saving();
  o.Original = true;
  auto st = run(v, o, log);
  ASSERT_TRUE(st) << st.error().message() << "\n" << log.dump();

  auto all = console_->materials(0);
  ASSERT_EQ(all.size(), before + 1);
  const auto& m = all.back();
  EXPECT_EQ(m.title, "岚沃测试视频 一");
  // This is the first video of a new fixture, hence the name v1.mp4 here and the seed 1 in the
  // digest below.
  EXPECT_EQ(m.fileName, "v1.mp4");
  EXPECT_EQ(m.size, static_cast<int64_t>(300 * 1024));
  EXPECT_EQ(m.digest, sha256Hex(fileBytes(300 * 1024, 1))) << "the page did not send the file's bytes";
  // The video has no cover of its own, so the flow takes the first recommended one.
  EXPECT_EQ(m.cover, "auto:0");
  EXPECT_TRUE(m.original);

  EXPECT_TRUE(log.has("视频上传完成"));
  EXPECT_TRUE(log.has("标题：岚沃测试视频 一"));
  EXPECT_TRUE(log.has("已勾选原创声明"));
  EXPECT_TRUE(log.has("已勾选「我已阅读并同意」"));
  EXPECT_TRUE(log.has("关闭了顶部提示"));
  // The id comes from the console's own record, so the line proves that the flow found this very
  // material in the list and not just one more entry.
  EXPECT_TRUE(log.has(fmt::format("已确认素材入库，ID：{}", m.id))) << log.dump();
  EXPECT_EQ(log.get().back(), "已存入素材库（未发表）");
  // The log shows the first six characters of the token only. Checking the first and last line
  // also pins where the flow starts and how it ends.
  EXPECT_EQ(log.get().front(), fmt::format("打开视频发布页（token={}…）", token_.substr(0, 6)));
  // The page takes only real clicks on "保存": the first click is the real mouse's, and it
  // took (no wait for a click the page ignored, no script click).
  EXPECT_EQ(log.count("点击「保存」（第 1 次，方式：选择器 + 真实鼠标（"), 1) << log.dump();
  EXPECT_FALSE(log.has("点了没反应，换个方式重试")) << log.dump();
  EXPECT_EQ(pageValue("window.__sub.untrusted"), "0");
}

// Everything on the page is filled in as for a real save, then its counters show that no save was
// tried.
TEST_F(VideoFlow, DryRunFillsEverythingAndClicksNothing) {
  auto v = video("演练标题");
  v.CoverPath = png();
  auto before = console_->materials(0).size();
  Lines log;
  auto o = dryRun();
  o.Original = true;
  // The list is supplied on purpose: without it, zero saves could also come from the refusal that
  // a missing list brings.
  o.ListMaterials = listMaterials;
  auto st = run(v, o, log);
  ASSERT_TRUE(st) << st.error().message() << "\n" << log.dump();
  EXPECT_EQ(log.get().back(), "演练模式：已全部填好，未点任何保存/发表按钮");
  EXPECT_EQ(pageValue("document.querySelector('input[name=title]').value"), "演练标题");
  EXPECT_EQ(pageValue("window.__sub.uploaded"), "true");
  // The digest shows that the page received the bytes of the PNG and did not fall back to a
  // recommended cover.
  EXPECT_EQ(pageValue("window.__sub.cover"), "upload:" + sha256Hex(*base64Decode(kPngBase64)));
  EXPECT_EQ(pageValue("window.__sub.original"), "true");
  EXPECT_EQ(pageValue("document.getElementById('agree').checked"), "true");
  EXPECT_EQ(pageValue("window.__sub.saves"), "0");
  EXPECT_EQ(pageValue("window.__sub.submitShown"), "0");
  EXPECT_EQ(pageValue("window.__sub.untrusted"), "0");
  EXPECT_EQ(console_->materials(0).size(), before);
}

// The title alternates one-byte and three-byte characters, so a cut by bytes would be noticed: 64
// characters are 32 × 1 + 32 × 3 = 128 bytes, while the first 64 bytes hold only 32 characters.
TEST_F(VideoFlow, LongTitleIsCutTo64Characters) {
  std::string title;
  for (int i = 0; i < 70; i++) title += (i % 2 ? "岚" : "a");
  std::string cut;
  for (int i = 0; i < 64; i++) cut += (i % 2 ? "岚" : "a");
  auto v = video(title);
  Lines log;
  auto st = run(v, saving(), log);
  ASSERT_TRUE(st) << st.error().message() << "\n" << log.dump();
  EXPECT_TRUE(log.has("标题超过 64 字，已截断"));
  EXPECT_TRUE(log.has("标题：" + cut));
  EXPECT_EQ(console_->materials(0).back().title, cut);
}

// The refusal comes late: the switch is already logged as ticked when the page's notice appears.
// The flow has to stop there with an error that tells the user what to do, before any save.
TEST_F(VideoFlow, OriginalityIsRefusedForAShortVideo) {
  console_->setSituation("video", "short");
  auto before = console_->materials(0).size();
  Lines log;
  auto o = saving();
  o.Original = true;
  auto st = run(video("短视频"), o, log);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "视频时长不足 10 秒，微信不允许声明原创；请在界面上取消勾选「声明原创」后重试");
  EXPECT_TRUE(log.has("已勾选原创声明")) << log.dump();
  EXPECT_TRUE(log.has("微信提示：视频时长需大于10秒才能声明原创")) << log.dump();
  EXPECT_EQ(console_->materials(0).size(), before);
  EXPECT_EQ(pageValue("window.__sub.saves"), "0");
}

// One row of CoverSteps: what the page is told to do, the cover given, and what must be found
// afterwards. An empty list of lines or snapshots checks nothing.
struct CoverCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> situations;
  bool ownCover;      // the video has a cover image (a PNG)
  bool notImage;      // ... which is not an image
  std::string cover;  // window.__sub.cover afterwards ("png" for the PNG's digest)
  std::vector<std::string> lines;
  // Names without extension; each must exist both as .png and as .html.
  std::vector<std::string> snapshots;
};

// A cover that cannot be set is no reason to fail: every case ends in success, and the failing
// ones are told apart by the warning line and by the cover the page reports.
TEST_F(VideoFlow, CoverSteps) {
  std::string pngDigest = "upload:" + sha256Hex(*base64Decode(kPngBase64));
  const std::vector<CoverCase> cases = {
      {"own cover", {}, true, false, "png", {"设置封面：cover.png", "封面裁剪已确认（完成）", "封面已设置"},
       {"05-dialog-open", "05-cover-uploaded", "05-crop"}},
      {"library tile without its class", {{"cover", "noclass"}}, true, false, "png", {"封面已设置"}, {}},
      {"crop confirmed with 确定", {{"crop", "confirm_only"}}, true, false, "png", {"封面裁剪已确认（确定）"}, {}},
      {"dialog stays open", {{"cover_close", "stuck"}}, true, false, "png",
       {"封面裁剪已确认（完成）", "封面弹窗没有自动关闭（继续）"}, {}},
      {"not an image", {}, true, true, "",
       {"⚠ 设置封面失败，将使用网页自动封面：封面图上传后「下一步」一直不可点"}, {"05-next-disabled", "05-cover-fail"}},
      {"next never clickable", {{"cover_next", "stuck"}}, true, false, "",
       {"⚠ 设置封面失败，将使用网页自动封面：封面图上传后「下一步」一直不可点"}, {"05-next-disabled"}},
      {"recommended cover", {}, false, false, "auto:0", {"选中系统推荐封面…", "已选中系统推荐封面"},
       {"05b-auto-cover-clicked"}},
      {"recommended cover with an editor", {{"auto_cover", "editor"}}, false, false, "auto:0",
       {"封面编辑已确认（完成）", "已选中系统推荐封面"}, {}},
      {"no recommended cover", {{"cover", "norecommend"}}, false, false, "",
       {"⚠ 选用系统推荐封面失败：没找到可选的推荐封面"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so each case has to clear the situations itself;
    // otherwise "noclass" from the second case would still hold in the third.
    for (const auto& k : kSituations) console_->setSituation(k, "");
    for (const auto& [k, val] : c.situations) console_->setSituation(k, val);
    auto v = video("封面测试");
    if (c.ownCover) {
      v.CoverPath = png();
      // The name stays cover.png and only the content is wrong, so the fault shows up in the page,
      // where the next button never becomes clickable.
      if (c.notImage) writeFile(v.CoverPath, "this is not an image");
    }
    // A new folder per case keeps a snapshot of an earlier case from satisfying this one. The
    // subfolder does not exist yet, so the flow has to create it.
    TempDir debug;
    auto o = dryRun();
    o.DebugDir = debug.path() + "/snap";
    Lines log;
    auto st = run(v, o, log);
    ASSERT_TRUE(st) << st.error().message() << "\n" << log.dump();
    // "png" stands for the digest computed above; an empty string means that the page ended
    // without a cover.
    EXPECT_EQ(pageValue("window.__sub.cover"), c.cover == "png" ? pngDigest : c.cover) << log.dump();
    for (const auto& l : c.lines) EXPECT_TRUE(log.has(l)) << l << "\n" << log.dump();
    for (const auto& s : c.snapshots) {
      EXPECT_TRUE(fs::exists(o.DebugDir + "/" + s + ".png")) << s;
      EXPECT_TRUE(fs::exists(o.DebugDir + "/" + s + ".html")) << s;
    }
  }
}

// Without the agreement the switch stays off, yet the dry run still succeeds with a warning. That
// differs from a video too short for the claim, which ends the flow with an error.
TEST_F(VideoFlow, OriginalitySwitch) {
  struct Case {
    const char* name;
    std::string situation;
    std::string line;
    bool on;
  };
  const std::vector<Case> cases = {
      {"notice accepted", "", "已勾选原创声明", true},
      {"already on", "on", "原创声明已是开启状态", true},
      {"on at the first click", "direct", "已勾选原创声明", true},
      {"notice without agreement", "nolabel", "⚠ 原创声明没勾上：原创声明协议没勾上（notfound）", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting this one situation in each case is enough, as no case touches another; the empty
    // value of the first row is the plain page.
    console_->setSituation("original", c.situation);
    auto o = dryRun();
    o.Original = true;
    Lines log;
    auto st = run(video("原创测试"), o, log);
    ASSERT_TRUE(st) << st.error().message() << "\n" << log.dump();
    EXPECT_TRUE(log.has(c.line)) << log.dump();
    EXPECT_EQ(pageValue("window.__sub.original"), c.on ? "true" : "false");
  }
}

// A save may bring up the confirm dialog again and again. With "2" it is answered twice and the
// material is saved; with "always" the flow gives up after four answers, so a page that keeps
// asking cannot hold it forever.
TEST_F(VideoFlow, SubmitDialogIsAnsweredAtMostFourTimes) {
  struct Case {
    std::string situation;
    bool saved;
    int dialogs;
  };
  for (const auto& c : std::vector<Case>{{"2", true, 2}, {"always", false, 4}}) {
    SCOPED_TRACE(c.situation);
    console_->setSituation("submit_dialog", c.situation);
    auto before = console_->materials(0).size();
    Lines log;
    TempDir debug;
    auto o = saving();
    o.DebugDir = debug.path();
    auto st = run(video("提交视频测试 " + c.situation), o, log);
    EXPECT_EQ(log.count("出现「提交视频」确认框："), c.dialogs) << log.dump();
    // Each dialog seen must be matched by one answer, so the two counts are equal in both cases.
    EXPECT_EQ(log.count("已点「继续提交」"), c.dialogs) << log.dump();
    if (c.saved) {
      ASSERT_TRUE(st) << st.error().message() << "\n" << log.dump();
      EXPECT_EQ(console_->materials(0).size(), before + 1);
      EXPECT_TRUE(fs::exists(debug.path() + "/08-saved.png"));
    } else {
      ASSERT_FALSE(st);
      // Only the start of the message is compared: it names the three save clicks, and what
      // follows is left open.
      EXPECT_TRUE(startsWith(st.error().message(), "保存没有生效：点了 3 次「保存」都没有生效")) << st.error().message();
      EXPECT_EQ(console_->materials(0).size(), before);
      EXPECT_TRUE(fs::exists(debug.path() + "/08-save-not-effective.png"));
    }
  }
}

// The page takes the click but stores nothing. Since the material list is the proof, the flow must
// report a failure even though its clicks went through. The shortened savePerAttempt keeps the
// repeated attempts brief.
TEST_F(VideoFlow, SaveWithoutEffectFails) {
  console_->setSituation("save", "noeffect");
  auto before = console_->materials(0).size();
  Lines log;
  auto st = run(video("不生效"), saving(), log);
  ASSERT_FALSE(st);
  EXPECT_TRUE(startsWith(st.error().message(), "保存没有生效：")) << st.error().message();
  EXPECT_EQ(console_->materials(0).size(), before);
}

TEST_F(VideoFlow, SavingWithoutMaterialListClicksNothing) {
  Lines log;
  // Default options are neither a dry run nor able to read the list. Since a save could not be
  // confirmed, the flow must refuse before it clicks.
  auto st = run(video("无素材列表"), publish::PublishOptions{}, log);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "缺少素材列表能力，无法确认保存是否成功（请打开素材库手动确认）");
  EXPECT_EQ(pageValue("window.__sub.untrusted"), "0");
  EXPECT_EQ(pageValue("window.__sub.saves"), "0");
}

// The upload stays at 37%, so the flow must end by its own timeout, with a snapshot of the stuck
// page and none of a finished upload.
TEST_F(VideoFlow, UploadThatNeverFinishesTimesOut) {
  console_->setSituation("upload", "stall");
  TempDir debug;
  auto o = saving();
  // Short enough for a test; the value returns in the error text as "5 秒".
  o.UploadTimeout = 5s;
  o.DebugDir = debug.path();
  Lines log;
  auto st = run(video("卡住的上传"), o, log);
  ASSERT_FALSE(st);
  EXPECT_TRUE(startsWith(st.error().message(), "视频上传没有在 5 秒 内完成: ")) << st.error().message();
  EXPECT_TRUE(log.has("已上传 37%")) << log.dump();
  // The flow looks at the progress repeatedly during the five seconds, so one line proves that
  // unchanged values are left out.
  EXPECT_EQ(log.count("已上传 37%"), 1) << "the same percentage is logged once";
  EXPECT_TRUE(fs::exists(debug.path() + "/03-upload-timeout.png"));
  EXPECT_TRUE(fs::exists(debug.path() + "/03-upload-timeout.html"));
  EXPECT_FALSE(fs::exists(debug.path() + "/03-uploaded.png"));
}

// Two or more progress lines show that the percentage is followed while it changes, the
// counterpart to the stalled upload above, where it is logged once.
TEST_F(VideoFlow, SlowUploadReportsItsProgress) {
  console_->setSituation("upload", "slow");
  Lines log;
  auto st = run(video("慢上传", 100 * 1024), dryRun(), log);
  ASSERT_TRUE(st) << st.error().message() << "\n" << log.dump();
  EXPECT_GE(log.count("已上传 "), 2) << log.dump();
  EXPECT_TRUE(log.has("视频上传完成"));
}

TEST_F(VideoFlow, PageWithoutUploadControl) {
  // The control never appears in these cases, so the 40 seconds set in SetUp would be spent in
  // full for each of them.
  waits_.uploadControl = 3s;
  struct Case {
    std::string situation;
    std::string error;
    bool snapshot;
  };
  // The same missing control has two meanings: a page that changed or lacks the right, which is
  // kept as a snapshot, and an expired login, which gets its own message and no snapshot.
  for (const auto& c : std::vector<Case>{
           {"noupload", "视频发布页没有加载出上传控件（微信可能改版，或该公众号没有视频权限）", true},
           {"noupload_login", "登录态已失效，请重新扫码登录", false}}) {
    SCOPED_TRACE(c.situation);
    console_->setSituation("video_page", c.situation);
    TempDir debug;
    auto o = saving();
    o.DebugDir = debug.path() + "/d";
    Lines log;
    auto st = run(video("无控件"), o, log);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_EQ(fs::exists(o.DebugDir + "/01-no-upload-control.png"), c.snapshot);
    EXPECT_EQ(fs::exists(o.DebugDir + "/01-no-upload-control.html"), c.snapshot);
  }
}

TEST_F(VideoFlow, MissingVideoFile) {
  auto v = video("不存在的文件");
  // video() has just written the file; removing it leaves a path that was valid when the item was
  // made, as when a user deletes a video before publishing.
  fs::remove(v.Path);
  TempDir debug;
  auto o = saving();
  o.DebugDir = debug.path();
  Lines log;
  auto st = run(v, o, log);
  ASSERT_FALSE(st);
  EXPECT_TRUE(startsWith(st.error().message(), "选择视频文件失败: ")) << st.error().message();
  EXPECT_TRUE(fs::exists(debug.path() + "/02-setfile-fail.png"));
}

// The file exists but cannot be opened. The flow must say so when the file is chosen, and the
// missing log line shows that it never went on to wait for an upload.
TEST_F(VideoFlow, UnreadableVideoFile) {
  auto v = video("读不了的文件");
  ASSERT_EQ(::chmod(v.Path.c_str(), 0), 0);
  Status st = Ok();
  Lines log;
  // The run happens inside the helper, which reports whether permissions bind this user at all.
  // For root, who may read the file regardless, the result says nothing and the test is skipped.
  bool applies = runWithFilePermissions(v.Path, [&] { st = run(v, saving(), log); });
  if (!applies) GTEST_SKIP() << "file permissions do not apply to this user";
  ASSERT_FALSE(st);
  EXPECT_TRUE(startsWith(st.error().message(), "选择视频文件失败: 无法读取视频文件 ")) << st.error().message();
  EXPECT_FALSE(log.has("等待上传（大文件可能要几分钟）…"));
}

// A page that asks for a new login: the QR wait, then the page again with the new token.
TEST_F(VideoFlow, ReloginPageLeadsToTheQRWaitAndTheNewToken) {
  // A separate browser with a fresh profile: the logout below must not take away the cookies of
  // the suite's browser, which later tests still need.
  auto own = cdp::Browser::Launch(bg(), chromiumPath(), freshProfile(), "", 1000, 800, "");
  ASSERT_TRUE(own) << own.error().message();
  auto b = *own;
  console::prepare(*b);
  std::string old = logIn(*b);
  ASSERT_FALSE(old.empty());
  ASSERT_TRUE(b->Navigate(bg(), mp::consoleOrigin() + "/cgi-bin/logout"));
  // Taken before the flow starts, so that a code issued for an earlier login is not mistaken for
  // the new one.
  int issued = console_->qrIssued();
  Lines log;
  auto v = video("重新登录");
  // PublishVideo blocks until someone scans the code, so it runs on a second thread while this one
  // plays the phone. The lambda uses the locals by reference; the future is declared after them
  // and its destructor waits, so they outlive the run.
  auto fut = std::async(std::launch::async,
                        [&] {
                          auto o = dryRun();
                          o.Waits = waits_;
                          return publish::PublishVideo(bg(), b.get(), old, log.sink(), v, o);
                        });
  // The order matters: a code must be on show before it is scanned, and the page must have noticed
  // the scan before the login is confirmed.
  ASSERT_TRUE(waitUntil([&] { return console_->qrIssued() > issued; }, 60s)) << log.dump();
  ASSERT_TRUE(console_->scan());
  ASSERT_TRUE(waitUntil([&] { return b->HasText(bg(), "body", "扫描成功"); }, 30s));
  ASSERT_TRUE(console_->confirm(0));
  auto st = fut.get();
  ASSERT_TRUE(st) << st.error().message() << "\n" << log.dump();
  // The newest token the console gave out belongs to this login. The flow has to open the page
  // again with it, as the old one ended with the logout.
  std::string fresh = console_->tokens().back();
  EXPECT_NE(fresh, old);
  EXPECT_TRUE(log.has("发布页提示需要重新登录，正在点「登录」…")) << log.dump();
  EXPECT_TRUE(log.has(fmt::format("重新打开发布页（token={}…）", fresh.substr(0, 6)))) << log.dump();
  EXPECT_TRUE(log.has("视频上传完成"));
  b->Close();
}

TEST_F(VideoFlow, SnapshotsOnlyWithADebugFolder) {
  TempDir debug;
  auto o = dryRun();
  o.Original = true;
  o.DebugDir = debug.path() + "/run";
  Lines log;
  auto st = run(video("快照"), o, log);
  ASSERT_TRUE(st) << st.error().message();
  // These appear in the order of the steps. The recommended cover is there because the video has
  // none of its own, and the last two need the originality claim.
  for (const char* s : {"01-ready", "02-file-selected", "03-uploaded", "05b-auto-cover-clicked", "06-original",
                        "07-agreed"}) {
    EXPECT_TRUE(fs::exists(o.DebugDir + "/" + s + ".png")) << s;
    EXPECT_TRUE(fs::exists(o.DebugDir + "/" + s + ".html")) << s;
  }
  // An existing file could still be empty, so the last picture must also have some content.
  EXPECT_GT(fs::file_size(o.DebugDir + "/07-agreed.png"), 100u);
}

// "保存并发表" through the whole chain: the video page saves the material, the console opens
// the editor tab of that material, the send step publishes it, and the publish records (as
// publishing reads them) prove it.
struct DirectCase {
  // One row of the direct publish test. The situations shape the video page or the editor tab, and
  // a failing row gives its complete error text.
  const char* name;
  std::vector<std::pair<std::string, std::string>> situations;
  std::string error;               // empty: the publish succeeds
  bool published;                  // the console recorded a publication of the saved material
  std::vector<std::string> lines;  // log lines, each matched as a prefix
};

TEST_F(VideoFlow, DirectPublishThroughTheEditorTab) {
  // How long the publish records may take to show the entry; the "late" case needs 2.5 seconds,
  // and the draft case has to find nothing in them.
  waits_.editor.records = 8s;
  const std::vector<DirectCase> cases = {
      {"published, the tab returns home", {}, "", true,
       {"点击「保存并发表」", "发表页：", "已填入简介：岚沃简介", "发表确认框 1：群发通知", "已点「继续发表」（真实点击）",
        "发表确认已处理 1 层", "发表完成，当前页面："}},
      {"draft-looking page proven by the publish records",
       {{"editor.outcome", "late"}, {"editor.lateMs", "2500"}}, "", true,
       {"页面看起来像存了草稿，去发表记录核对…", "发表记录里已有这条，确认发表成功"}},
      {"only a draft, absent from the records", {{"editor.outcome", "draft"}},
       std::string(publish::kSentUnconfirmedPrefix) +
           "视频只被保存成草稿，没有真正发表（发表记录里查不到这条；常见原因：视频还在审核/转码，或该账号暂时不能群发）",
       false,
       {"页面看起来像存了草稿，去发表记录核对…"}},
      {"QR verification that clears", {{"editor.layers", "verify,notify"}, {"editor.verifyMs", "4000"}}, "", true,
       {"需要微信扫码验证，请用手机扫码（最多等 10 分", "微信验证已通过，继续", "发表确认已处理 1 层", "发表完成，当前页面："}},
      {"avatar blocks the send", {{"editor.layers", "avatar"}},
       "微信要求先完善公众号头像才能发表：请到「设置与开发 → 账号设置 → 公开信息」上传头像后再试", false,
       {"发表被拦：该公众号未设置头像"}},
      {"提交视频 before the tab opens", {{"submit_dialog", "1"}}, "", true,
       {"出现「提交视频」确认框，点继续提交", "发表完成，当前页面："}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& k : kSituations) console_->setSituation(k, "");
    for (const auto& k : kEditorSituations) console_->setSituation(k, "");
    for (const auto& [k, val] : c.situations) console_->setSituation(k, val);
    const std::string title = fmt::format("岚沃直接发表 {}", ++n);
    // Each case has its own size, 204801 bytes for the first, so a material left by another case
    // cannot pass for this one.
    const size_t bytes = 200 * 1024 + static_cast<size_t>(n);
    auto v = video(title, bytes);
    auto materialsBefore = console_->materials(0).size();
    auto pubsBefore = console_->publications(0).size();
    // The tabs open before the run, to be compared at the end: the editor tab must be gone after
    // success and failure alike.
    auto tabsBefore = browser_->pageTargetIDs();
    auto o = saving();
    o.DirectPublish = true;
    o.UploadTimeout = 60s;
    o.Desc = "岚沃简介";
    // Used when the page after sending looks like a draft: the records then decide between a
    // success and an unconfirmed send.
    o.CheckPublished = checkPublished;
    Lines log;
    auto st = run(v, o, log);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message() << "\n" << log.dump();
    } else {
      // A fatal check, because the next line reads the error, which exists only if the run failed.
      ASSERT_FALSE(st) << log.dump();
      EXPECT_EQ(st.error().message(), c.error) << log.dump();
    }
    for (const auto& l : c.lines) EXPECT_GE(log.count(l), 1) << l << "\n" << log.dump();

    // The video page sent the file's bytes once, into one new material.
    auto all = console_->materials(0);
    // One new material is expected in failing cases too, since the save comes before the editor
    // tab. Two would mean that the video was saved twice.
    ASSERT_EQ(all.size(), materialsBefore + 1) << log.dump();
    const auto& m = all.back();
    EXPECT_EQ(m.title, title);
    EXPECT_EQ(m.size, static_cast<int64_t>(bytes));
    // One video is made per case, so files_ is still the seed of this one.
    EXPECT_EQ(m.digest, sha256Hex(fileBytes(bytes, static_cast<unsigned>(files_))));
    EXPECT_EQ(console_->materials(1).size(), 0u) << "nothing reaches the other account";

    // The editor tab was the substitute's editor of that material: its send published that
    // material, or the tab still shows it.
    bool onEditor = false;
    for (const auto& l : log.get())
      if (startsWith(l, "发表页：" + mp::consoleOrigin() + "/cgi-bin/appmsg?t=media/appmsg_edit_v2&")) onEditor = true;
    EXPECT_TRUE(onEditor) << log.dump();
    EXPECT_TRUE(log.has("发表页标题：" + title)) << log.dump();
    auto pubs = console_->publications(0);
    // A blocked send or a mere draft must leave the publications as they were; a success adds
    // exactly one, tied to the material by its id below.
    ASSERT_EQ(pubs.size(), pubsBefore + (c.published ? 1 : 0)) << log.dump();
    if (c.published) {
      EXPECT_EQ(pubs.back().materialId, m.id);
      EXPECT_EQ(pubs.back().title, title);
      EXPECT_EQ(console_->situation("editor.sentDesc"), "岚沃简介");
    }
    EXPECT_TRUE(console_->publications(1).empty());

    // Whatever the outcome, the editor tab was closed: the video page's tab is the one left,
    // and in front.
    EXPECT_EQ(browser_->pageTargetIDs(), tabsBefore) << log.dump();
    EXPECT_EQ(pageValue("document.visibilityState"), "visible");
  }
}

// A browser of its own, closed while the send step waits in the editor tab: the publish ends
// within seconds with the closed browser's error, and nothing is published.
TEST_F(VideoFlow, BrowserClosedInTheEditorTab) {
  auto own = cdp::Browser::Launch(bg(), chromiumPath(), freshProfile(), "", 1000, 800, "");
  ASSERT_TRUE(own) << own.error().message();
  auto b = *own;
  console::prepare(*b);
  std::string token = logIn(*b);
  ASSERT_FALSE(token.empty());
  // The send button never becomes usable, which holds the flow in the editor tab until the browser
  // is closed.
  console_->setSituation("editor.send", "disabled");
  auto pubsBefore = console_->publications(0).size();
  auto materialsBefore = console_->materials(0).size();
  Lines log;
  auto o = saving();
  // Here the direct publish goes on to the editor tab without a material list, whereas a plain
  // save is refused without one.
  o.ListMaterials = nullptr;
  o.DirectPublish = true;
  o.UploadTimeout = 60s;
  // Far longer than the 30 seconds allowed below, so an end in time can only come from noticing
  // the closed browser and not from this wait running out.
  waits_.editor.sendReady = 10min;
  auto v = video("关掉浏览器 发表页");
  o.Waits = waits_;
  auto fut = std::async(std::launch::async, [&] { return publish::PublishVideo(bg(), b.get(), token, log.sink(), v, o); });
  // The title line shows that the flow has reached the editor tab; closing the browser earlier
  // would test another step.
  ASSERT_TRUE(waitUntil([&] { return log.has("发表页标题：关掉浏览器 发表页"); }, 90s)) << log.dump();
  b->Close();
  // If this fails, the test still does not return at once: the destructor of a future from
  // std::async waits for the publish to end.
  ASSERT_EQ(fut.wait_for(30s), std::future_status::ready) << "the closed browser was not noticed";
  auto st = fut.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is<cdp::BrowserClosed>()) << st.error().message();
  EXPECT_TRUE(contains(st.error().message(), "浏览器已关闭")) << st.error().message();
  // The material was saved before the tab opened, so it remains although nothing was published.
  EXPECT_EQ(console_->materials(0).size(), materialsBefore + 1);
  EXPECT_EQ(console_->publications(0).size(), pubsBefore);
}

// A browser of its own, closed while the page uploads: the flow ends within seconds.
TEST_F(VideoFlow, BrowserClosedMidUpload) {
  auto own = cdp::Browser::Launch(bg(), chromiumPath(), freshProfile(), "", 1000, 800, "");
  ASSERT_TRUE(own) << own.error().message();
  auto b = *own;
  console::prepare(*b);
  std::string token = logIn(*b);
  ASSERT_FALSE(token.empty());
  // The upload stays at 37% and the timeout below is ten minutes, so neither can end the flow
  // within the 30 seconds allowed.
  console_->setSituation("upload", "stall");
  Lines log;
  auto o = saving();
  o.UploadTimeout = 10min;
  auto v = video("关掉浏览器");
  o.Waits = waits_;
  auto fut = std::async(std::launch::async, [&] { return publish::PublishVideo(bg(), b.get(), token, log.sink(), v, o); });
  // Seeing the percentage proves that the upload is under way when the browser is closed.
  ASSERT_TRUE(waitUntil([&] { return log.has("已上传 37%"); }, 60s)) << log.dump();
  b->Close();
  ASSERT_EQ(fut.wait_for(30s), std::future_status::ready) << "the closed browser was not noticed";
  auto st = fut.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is<cdp::BrowserClosed>()) << st.error().message();
  EXPECT_TRUE(contains(st.error().message(), "浏览器已关闭")) << st.error().message();
}

}  // namespace
