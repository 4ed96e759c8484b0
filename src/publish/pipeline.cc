#include "publish/pipeline.h"

#include <chrono>
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "console/entry.h"
#include "console/page.h"
#include "console/signer.h"
#include "console/switch.h"
#include "platform/files.h"
#include "publish/flow.h"
#include "publish/rotation.h"
#include "publish/video.h"

namespace lanwo::publish {

using namespace std::chrono_literals;

namespace {

// After a switch inside the page, the console reloads its frame and session values: the flow
// reads them once that is done.
constexpr Duration kAfterSwitch = 1500ms;

// The debug folder of one publish: <root>/<file name>_<HHMMSS>.
std::string debugDirFor(const std::string& root, const mp::VideoItem& item) {
  if (root.empty()) return "";
  const LocalParts p = localParts(Time::now().unix());
  return fmt::format("{}/{}_{:02}{:02}{:02}", root, platform::baseName(item.Path), p.hour, p.minute, p.second);
}

}  // namespace

Status publishOne(const Ctx& ctx, const PublishCall& call, const Logger& log, const mp::Account& acc,
                  const mp::VideoItem& item, const PublishEnv& env) {
  say(log, fmt::format("视频：{}（{:.1f} MB）", platform::baseName(item.Path),
                       static_cast<double>(item.SizeBytes) / 1024.0 / 1024.0));
  if (item.CoverPath.empty())
    say(log, "封面：无同名图片，使用网页自动封面");
  else
    say(log, "封面：" + platform::baseName(item.CoverPath));

  // Whoever is told of a need learns whose and which video's it is.
  Asker ask;
  if (env.ask)
    ask = [inner = env.ask, who = acc.Display(), title = item.Title](const Need& n) {
      Need full = n;
      if (full.account.empty()) full.account = who;
      if (full.video.empty()) full.video = title;
      return inner(full);
    };

  auto b = env.browserFor(ctx, acc);
  if (!b) return Err(b.error().wrap("打开浏览器失败: "));
  std::shared_ptr<cdp::Browser> browser = *b;

  auto tok = console::EnterBackend(*browser, ctx, 180s, log, ask);
  if (!tok) return Err(tok.error().wrap("进入公众号后台失败: "));
  const std::string consoleToken = *tok;
  if (!consoleToken.empty()) say(log, fmt::format("当前 token：{}…", mp::tokenHead(consoleToken)));

  // Identity: is the page logged in as the account we publish with?
  if (auto snap = console::Snapshot(*browser, ctx)) {
    bool match = true;
    bool known = false;
    if (!snap->UserName.empty() && !acc.userName.empty()) {
      known = true;
      match = snap->UserName == acc.userName;
    } else if (!trimSpace(snap->NickName).empty() && !trimSpace(acc.nickName).empty()) {
      known = true;
      match = trimSpace(snap->NickName) == trimSpace(acc.nickName);
    }
    if (!known) say(log, "⚠ 读不到浏览器当前账号身份，只能按当前登录态发布");
    if (!match) {
      say(log, fmt::format("浏览器当前登录的是「{}」，要发的是「{}」，先切换…", snap->NickName, acc.Display()));
      if (auto st = console::SwitchToAccount(*browser, ctx, acc.nickName, log); !st)
        return Err(st.error().wrap(fmt::format("切换到「{}」失败: ", acc.Display())));
      LW_CHECK(sleepFor(ctx, kAfterSwitch));
      say(log, fmt::format("已切换到「{}」", acc.Display()));
    }
  }

  // Session refresh from the page, saved for later requests. The two queries the flow asks
  // (the material list, the publish records) go with this session, the sending browser's:
  // the stored one may be older or, for an account never used by the protocol, empty, and
  // a send must not be left unconfirmed for want of a session. Only a page that is (or may
  // be) the account's is taken and stored: a browser shared by one login's accounts may show
  // another of them.
  std::string token = consoleToken.empty() ? acc.token : consoleToken;
  auto queries = std::make_shared<mp::Client>(env.clientFor(acc));
  {
    mp::Client& c = *queries;
    c.Signer = console::signerFor(browser);
    c.Token = token;
    switch (console::refreshAsAccount(c, ctx, acc, log)) {
      case console::Refresh::taken:
        if (!c.Token.empty()) token = c.Token;
        if (env.store) {
          if (auto st = env.store->UpdateToken(acc.id, token, c.Cookies, c.LastSnap); !st)
            say(log, fmt::format("保存 token 失败（继续）：{}", st.error().message()));
        }
        break;
      case console::Refresh::otherAccount:
        // The page turned to another account after the check: what follows would go there.
        return Err(fmt::format("浏览器当前登录的不是「{}」，没有发布", acc.Display()));
      case console::Refresh::notTaken:
        break;
    }
  }

  bool orig = item.OriginalSet ? item.Original : call.original;
  PublishOptions o;
  o.DryRun = call.dryRun;
  o.Original = orig;
  o.UploadTimeout = 30min;
  o.DebugDir = call.debugDir.empty() ? debugDirFor(env.debugRoot, item) : call.debugDir;
  o.DirectPublish = call.publish;
  o.AfterSend = call.afterSend;
  o.Desc = item.Desc;
  o.CheckPublished = [queries](const Ctx& c, const std::string& title) { return checkPublishedWith(c, *queries, title); };
  o.ListMaterials = [queries](const Ctx& c) { return listMaterialsWith(c, *queries); };
  o.Waits = env.waits;
  o.Ask = ask;
  return PublishVideo(ctx, browser.get(), token, log, item, o);
}

void afterCounted(mp::Store& store, const mp::Account& counted, bool autoSwitch, const Logger& log) {
  if (!isFull(counted)) return;
  say(log, fmt::format("「{}」已发满（{}/{}）", counted.Display(), counted.published, counted.publishLimit));
  if (!autoSwitch) return;
  auto next = NextAccountWithQuota(store, counted.id);
  if (!next) {
    say(log, "其它公众号也都发满了，记得调整配额或清零");
    return;
  }
  if (auto st = store.SetActive(next->id); !st) {
    say(log, fmt::format("⚠ 没能切换到「{}」：{}", next->Display(), st.error().message()));
    return;
  }
  say(log, fmt::format("已自动切换到「{}」继续发", next->Display()));
}

mp::LedgerEntry ledgerEntry(const mp::Account& acc, const mp::VideoItem& item, Time now) {
  return mp::LedgerEntry{acc.id, acc.Display(), item.Title, "", localMinuteStamp(now.unix())};
}

void recordAndCount(mp::Store& store, const std::string& key, const mp::LedgerEntry& entry, bool autoSwitch,
                    const Logger& log) {
  auto rec = store.RecordPublish(key, entry, entry.accountId);
  if (!rec) say(log, fmt::format("记录发布台账失败（不影响本次发布）：{}", rec.error().message()));
  if (auto counted = rec ? *rec : store.Get(entry.accountId)) afterCounted(store, *counted, autoSwitch, log);
}

}  // namespace lanwo::publish
