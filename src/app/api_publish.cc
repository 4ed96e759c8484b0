// The publishing endpoints: a single publish, batches with their queue and plan preview, the
// ledger reset and the resend of an existing material.
#include "app/api_publish.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <future>
#include <set>

#include <fmt/format.h>

#include "app/api.h"
#include "app/app_client.h"
#include "app/handlers.h"
#include "base/html.h"
#include "base/text.h"
#include "batch/plan.h"
#include "batch/queue.h"
#include "console/entry.h"
#include "console/signer.h"
#include "console/switch.h"
#include "publish/resend.h"
#include "publish/rotation.h"
#include "publish/sent.h"
#include "publish/video.h"

namespace lanwo::app {

using namespace std::chrono_literals;

// Gathers what publishOne and resendMaterial need from the application. The callbacks keep a
// reference to app and run later, inside tasks, so app must outlive every task that holds the
// result.
publish::PublishEnv publishEnv(App& app) {
  publish::PublishEnv env;
  env.store = &app.store();
  env.browserFor = [&app](const Ctx& ctx, const mp::Account& acc) { return app.logins().EnsureBrowser(ctx, acc); };
  env.clientFor = [&app](const mp::Account& acc) { return clientFor(app, acc); };
  if (app.debugArtifacts) env.debugRoot = app.dataDir + "/debug";
  env.ask = app.attention().asker();
  return env;
}

// Does a publish with plain client calls, in the order draft, then publish. The call's flags
// decide how far it goes: a dry run stops before the draft, an upload-only run stops after it.
Status mockPublish(App& app, const Ctx& ctx, const publish::PublishCall& call, const Logger& log,
                   const mp::Account& acc, const mp::VideoItem& item) {
  mp::Client c = clientForTask(app, log, acc);
  say(log, "模拟模式：发到本地模拟服务器 " + c.Base + "，不打开浏览器");
  mp::Article a;
  a.Title = item.Title;
  a.Digest = cutText(item.Desc, 100);
  // Without a description the title becomes the body, so the article does not end up with an empty
  // paragraph.
  const std::string body = item.Desc.empty() ? item.Title : item.Desc;
  // Escaped because the text is put inside markup: a "<" in a description has to show as a
  // character, not open a tag.
  a.Content = "<p>" + escapeHTML(body) + "</p>";
  if (!item.CoverPath.empty()) {
    a.CoverFile = item.CoverPath;
    a.ShowCoverPic = 1;
  }
  // The article is still validated, so a dry run can fail on bad content, but it returns before
  // the first request that would create something.
  if (call.dryRun) {
    LW_CHECK(a.Validate());
    say(log, "试运行：不创建草稿，也不提交发布");
    return {};
  }
  LW_TRY(mp::DraftResult draft, c.CreateDraft(ctx, a));
  say(log, "已在模拟服务器创建草稿 " + draft.AppMsgID);
  if (!call.publish) return {};
  LW_TRY(std::string id, c.PublishDraft(ctx, draft.AppMsgID));
  say(log, "已提交发布（模拟）：" + id);
  return {};
}


// Starts from a copy of the application's seams and fills in only those left empty, so one set
// beforehand wins over the default here. The single publish and the batches both go through this
// and therefore share the same claims and clock.
batch::Seams batchSeams(App& app) {
  batch::Seams s = app.seams();
  if (!s.publish)
    s.publish = [&app](const Ctx& ctx, const publish::PublishCall& call, const Logger& log, const mp::Account& acc,
                       const mp::VideoItem& item) {
      // With a mock platform running, the console is the mock: the browser would go to the
      // real console's host.
      if (app.mockRunning()) return mockPublish(app, ctx, call, log, acc, item);
      return publish::publishOne(ctx, call, log, acc, item, publishEnv(app));
    };
  if (!s.claim) s.claim = [&app](const std::string& key) { return app.claims().tryClaim(key); };
  if (!s.checkRecords)
    s.checkRecords = [&app](const Ctx& ctx, const mp::Account& acc, const std::string& title) -> Result<bool> {
      mp::Client c = clientFor(app, acc);
      // A failure to read the records is returned as an error, not as false, so the caller can
      // tell "not found" from "could not look".
      LW_TRY(std::vector<std::string> records, c.PublishRecords(ctx));
      // Both titles are trimmed before the comparison, so " A " matches "A"; apart from that they
      // must be equal, and a title that merely contains the other does not match.
      const std::string want = trimSpace(title);
      for (const auto& t : records)
        if (trimSpace(t) == want) return true;
      return false;
    };
  if (!s.now) s.now = [] { return Time::now(); };
  if (!s.notice)
    s.notice = [&app](const std::string& kind, const std::string& text) { (void)app.attention().note(kind, text); };
  if (!s.sleep) s.sleep = [](const Ctx& ctx, Duration d) { return sleepFor(ctx, d); };
  return s;
}

namespace {

bool isPost(const http::Request& req) { return req.method == "POST"; }

// ---- single publish ----

// The message of a refused second publish of one video.
constexpr const char kQueuedInBatch[] = "这条视频在正在运行的批量任务里排着队，请等批量任务发它，或先停止批量任务";
constexpr const char kBeingPublished[] = "这条视频正在发布中，请等它结束";

// Checks the request in order (account, video, unconfirmed send, batch queue, claim), then leaves
// the work to a task and answers with its id. The outcome of the publish itself is therefore seen
// only in the task, not in this response.
http::Response handleVideoPublishImpl(App& app, const http::Request& req) {
  if (!isPost(req)) return fail(405, "只支持 POST");
  std::string accountId, path;
  bool dryRun = false, again = false;
  // Both count as true when left out: the default is a real publish marked as original.
  std::optional<bool> original, directPublish;
  if (!decodeJSON(req, [&](ObjectReader& r) {
        r.field("accountId", accountId);
        r.field("path", path);
        r.field("dryRun", dryRun);
        r.field("original", original);
        r.field("directPublish", directPublish);
        r.field("again", again);
      }))
    return fail(400, "参数格式错误");
  // Read once and passed on to the task, so choosing the account and counting the publish
  // afterwards follow the same setting even if the user changes it meanwhile.
  const bool autoSwitch = app.store().Settings().autoSwitch;
  auto acc = publish::PickPublishAccount(app.store(), accountId, autoSwitch);
  if (!acc) return fail(400, acc.error().message());
  auto item = publish::findVideoItem(path, *acc);
  if (!item) return fail(400, item.error().message());
  const bool direct = directPublish.value_or(true);
  const std::string key = publish::publishKey(*item);
  // At most once: a send whose result is not known goes again only when the user asks for it.
  if (direct && !dryRun && !again && app.store().UnconfirmedInfo(key))
    return fail(409, "这条视频上次已点发表，但结果待确认：请先到公众号后台看一眼，再点「后台已发出」或「重新发表」");
  // The live batch is asked only for a real publish; a dry run or an upload alone may go ahead
  // while the video waits in the queue.
  if (direct && !dryRun && app.liveBatch().queued(key)) return fail(409, kQueuedInBatch);
  // The task's lambda captures this pointer, so the claim outlives the handler and is held while
  // the task runs. Unlike the checks above, it is taken for dry runs and uploads too. Null means
  // someone else holds the key.
  std::shared_ptr<void> claim = app.claims().tryClaim(key);
  if (!claim) return fail(409, kBeingPublished);
  const std::string title =
      std::string(dryRun ? "演练发布视频" : direct ? "发布视频" : "上传素材") + "《" + item->Title + "》";
  batch::Seams seams = batchSeams(app);
  std::string tid = app.tasks().Start(
      "video", title,
      [&app, acc = *acc, item = *item, key, dryRun, direct, orig = original.value_or(true), autoSwitch, seams,
       claim](const Ctx& ctx, const Logger& log) -> Result<std::string> {
        log("公众号：" + acc.Display());
        // A negative value means the account has no limit, while 0 means the limit is used up, so
        // the two must not be merged.
        const int64_t left = publish::quotaLeft(acc);
        if (left < 0)
          log("该号未设置发布数量上限");
        else
          log(fmt::format("该号已发 {} 条，剩余可发 {} 条", acc.published, left));
        publish::PublishCall call;
        call.publish = direct;
        call.original = orig;
        call.dryRun = dryRun;
        // A publish goes through the seam (publishOne in the product); an upload-only run
        // always through publishOne itself.
        Status st = direct              ? seams.publish(ctx, call, log, acc, item)
                    : app.mockRunning() ? mockPublish(app, ctx, call, log, acc, item)
                                        : publish::publishOne(ctx, call, log, acc, item, publishEnv(app));
        if (!st) {
          if (publish::isSentUnconfirmed(st.error()) && !dryRun) {
            // The entry names the account that sent the video, so that a later confirmation can
            // count it for that account.
            const mp::LedgerEntry sent{acc.id, acc.Display(), item.Title, "", localMinuteStamp(seams.now().unix())};
            // Failing to save the mark is only logged; the publish error below is still what the
            // task reports.
            if (auto m = app.store().MarkUnconfirmed(key, sent); !m)
              log(fmt::format("⚠ 记下待确认失败：{}", m.error().message()));
            log("不会自动重发；请到公众号后台看一眼，再在视频列表里点「后台已发出」或「重新发表」");
            (void)app.attention().note(
                "unconfirmed", "已点发表但没能确认是否发出：请到公众号后台看一眼，再在视频列表里点「后台已发出」或「重新发表」",
                acc.Display(), item.Title);
          }
          return Err(st.error());
        }
        // Tested before direct, because a dry run may have direct set as well and must not reach
        // the recording below.
        if (dryRun) return std::string("演练完成（未真正发表）");
        if (!direct) return std::string("已存入素材库（未发表）");
        // The entry and the count in one save.
        publish::recordAndCount(app.store(), key, publish::ledgerEntry(acc, item, seams.now()), autoSwitch, log);
        return std::string("已发表");
      });
  return writeJSON(200, Json{{"taskId", tid}});
}

// "后台已发出": the user saw on the platform that an unconfirmed send went out; it goes into
// the ledger (and the count of the account that sent it).
http::Response handleVideoConfirmImpl(App& app, const http::Request& req) {
  if (!isPost(req)) return fail(405, "只支持 POST");
  std::string accountId, path;
  if (!decodeJSON(req, [&](ObjectReader& r) {
        r.field("accountId", accountId);
        r.field("path", path);
      }))
    return fail(400, "参数格式错误");
  auto acc = accountId.empty() ? std::nullopt : app.store().Get(accountId);
  if (!acc) return fail(404, "账号不存在");
  // The account given in the request only serves to find the video and thereby its key.
  auto item = publish::findVideoItem(path, *acc);
  if (!item) return fail(400, item.error().message());
  const std::string key = publish::publishKey(*item);
  auto sent = app.store().UnconfirmedInfo(key);
  if (!sent) return fail(400, "这条视频没有待确认的发表");
  // Recorded for the account stored with the unconfirmed send, not the one in the request: if A
  // sent the video and the page names B, the count goes to A.
  auto rec = app.store().RecordPublish(key, *sent, sent->accountId);
  if (!rec) return fail(500, rec.error().message());
  app.logf("《{}》确认已在后台发出，已记入发布台账（{}）", item->Title, sent->nickName);
  return okJSON();
}

// ---- batches ----

Result<batch::BatchRequest> decodeBatch(const http::Request& req) {
  batch::BatchRequest b;
  LW_CHECK(decodeJSON(req, [&](ObjectReader& r) {
    r.field("group", b.group);
    r.field("onlyUngrouped", b.onlyUngrouped);
    r.field("max", b.max);
    r.field("original", b.original);
    r.field("dryRun", b.dryRun);
    r.field("startAt", b.startAt);
    r.field("intervalMin", b.intervalMin);
    r.field("retry", b.retry);
  }));
  return b;
}

// The publish keys of a run's videos.
std::set<std::string> keysOf(const std::vector<batch::BatchJob>& jobs) {
  // Being a set, it holds one key for jobs that share it, so its size can be below the number of
  // jobs.
  std::set<std::string> keys;
  for (const auto& j : jobs) keys.insert(publish::publishKey(j.item));
  return keys;
}

constexpr const char kBatchRunning[] = "已有一个批量任务在运行，请等它结束或先停止它";

// The live batch's slot while a start is set up: given back unless the run started.
class Reserved {
 public:
  explicit Reserved(LiveBatch& b) : batch_(b), held_(b.reserve()) {}
  // Both conditions matter. Without held_, a refused start would free the slot of the batch that
  // is running; without started_, returning from the handler would free the slot of the run just
  // begun.
  ~Reserved() {
    if (held_ && !started_) batch_.release();
  }
  // A copy would release the same slot a second time.
  Reserved(const Reserved&) = delete;
  Reserved& operator=(const Reserved&) = delete;
  bool held() const { return held_; }
  // To be called once startRun has returned; from then on the run itself gives notice of its end
  // through ended().
  void started() { started_ = true; }

 private:
  LiveBatch& batch_;
  bool held_;
  bool started_ = false;
};

// Starts the run in the slot reserved before (LiveBatch::reserve); answers the task id.
std::string startRun(App& app, const std::string& title, batch::BatchOpts opts) {
  // The seams are a copy, so the settled callback added next belongs to this run alone and leaves
  // the application's own seams as they are.
  batch::Seams seams = batchSeams(app);
  seams.settled = [&app](const std::string& key) { app.liveBatch().settled(key); };
  // Its parent is the background context, not the task's, because it has to exist before the task
  // does. stopGently goes to the live batch, which is how the first stop reaches the run.
  auto [gentle, stopGently] = Context::withCancel(Context::background());
  // Collected before opts is moved into the task's lambda below.
  std::set<std::string> keys = keysOf(opts.Jobs);
  // The task id is known only after the start: the run learns it from here before it ends.
  auto idOf = std::make_shared<std::promise<std::string>>();
  // A shared_future can be copied along with the lambda and read through a const copy; a plain
  // future allows neither.
  std::shared_future<std::string> id = idOf->get_future().share();
  std::string tid = app.tasks().Start(
      "batch", title,
      [&app, opts = std::move(opts), seams, gentle, id](const Ctx& ctx, const Logger& log) -> Result<std::string> {
        // The lambda is not mutable, so its captured options are const; the run needs a copy it
        // can change and move from.
        batch::BatchOpts o = opts;
        // The first stop ends the run's stop context; the task's own stop ends both.
        auto [stop, cancelStop] = Context::withCancel(ctx);
        // When gentle ends, this cancels stop but leaves ctx alive. runBatch gets both and can
        // thus tell a stop after the work in hand from one that ends everything.
        OnDoneGuard first(gentle, cancelStop);
        o.stop = stop;
        std::string out = batch::runBatch(ctx, log, std::move(o), app.store(), seams);
        cancelStop();
        // The wait for the id also fixes the order: it is set only after started() below, so even
        // a run that finishes at once cannot report its end before its start.
        app.liveBatch().ended(id.get());
        return out;
      });
  // Has to come before set_value, which lets a finished run go on to ended().
  app.liveBatch().started(tid, stopGently, std::move(keys));
  idOf->set_value(tid);
  return tid;
}

http::Response handleVideoBatchImpl(App& app, const http::Request& req) {
  if (!isPost(req)) return fail(405, "只支持 POST");
  auto body = decodeBatch(req);
  if (!body) return fail(400, "参数格式错误");
  BatchStart b = startBatch(app, *body);
  if (b.status != 200) return fail(b.status, b.error);
  return writeJSON(200, Json{{"taskId", b.taskId}, {"count", b.count}});
}

// Computes what a start would do without reserving the slot, saving a queue or starting a task, so
// it can be asked for while a batch runs.
http::Response handleVideoBatchPlanImpl(App& app, const http::Request& req) {
  if (!isPost(req)) return fail(405, "只支持 POST");
  auto body = decodeBatch(req);
  if (!body) return fail(400, "参数格式错误");
  batch::Seams seams = batchSeams(app);
  // One moment serves both the setup and the plan, so their times refer to the same now.
  const Time now = seams.now();
  auto setup = batch::setupBatch(app.store(), *body, now, true);
  if (!setup) return fail(400, setup.error().message());
  // Accounts are looked up in the store by id as the plan needs them.
  batch::Plan plan = batch::planRun(*setup, [&app](const std::string& id) { return app.store().Get(id); }, now);
  Json jobs = Json::array();
  for (const auto& p : plan.jobs)
    jobs.push_back(Json{{"path", p.job.item.Path},
                        {"title", p.job.item.Title},
                        {"accountId", p.account.id},
                        {"nickName", p.account.Display()},
                        {"at", p.at.rfc3339()}});
  Json skipped = Json::array();
  for (const auto& s : plan.leftOut)
    skipped.push_back(Json{{"path", s.item.Path},
                           {"title", s.item.Title},
                           {"accountId", s.accountId},
                           {"nickName", s.nickName},
                           {"reason", s.reason}});
  Json out = Json::object();
  out["startAt"] = plan.startAt.rfc3339();
  out["jobs"] = std::move(jobs);
  out["skipped"] = std::move(skipped);
  return writeJSON(200, out);
}

http::Response handleBatchPendingImpl(App& app, const http::Request&) {
  // The queue of a live run is that run's, not an unfinished one to resume.
  if (app.liveBatch().busy()) return writeJSON(200, Json{{"exists", false}, {"running", true}});
  auto q = batch::loadQueue(batch::queuePath(app.dataDir), app.logger());
  // No loadable queue is a normal answer, not an error.
  if (!q) return writeJSON(200, Json{{"exists", false}});
  return writeJSON(200, Json{{"exists", true},
                             {"remaining", q->items.size()},
                             {"total", q->total},
                             {"createdAt", batch::localMonthMinute(q->createdAt)}});
}

// Continues the run described by the queue file. The slot is reserved before the file is read, so
// no other start can replace the queue in between; each early return gives the slot back through
// the destructor of Reserved.
http::Response handleBatchResumeImpl(App& app, const http::Request&) {
  Reserved slot(app.liveBatch());
  if (!slot.held()) return fail(409, kBatchRunning);
  const std::string path = batch::queuePath(app.dataDir);
  auto q = batch::loadQueue(path, app.logger());
  if (!q) return fail(400, "没有未完成的批量任务");
  std::vector<mp::Account> accts;
  // Accounts deleted since the run was interrupted are skipped, and the resume goes on with the
  // rest as long as one is left.
  for (const auto& id : q->accountIds)
    if (auto a = app.store().Get(id)) accts.push_back(std::move(*a));
  if (accts.empty()) return fail(400, "上次用的公众号都不在了，无法续发");
  // The file names what to upload, so it is checked against the accounts' folders as they
  // are now: only their videos are resumed, with the path and cover the scan gives.
  q->items = batch::admitJobs(q->items, accts, app.logger());
  if (q->items.empty())
    return fail(400, "队列里没有可以续发的视频：剩下的都不在参与账号的素材目录里（详情见日志）");
  batch::BatchOpts o;
  // Copied, not moved: the items are still needed for the count and for the queue handed to the
  // run.
  o.Jobs = q->items;
  o.Accts = std::move(accts);
  o.Original = q->original;
  // startBatch writes a queue only for real runs, so what is resumed here is never a dry run.
  o.DryRun = false;
  // A stored interval is clamped, not refused: a queue file written by hand or by an older
  // build may hold one out of range (negative: no pause; above the longest a new run may set:
  // that longest), and refusing would leave the unfinished run stuck. The clamp also keeps
  // the nanosecond Duration from overflowing.
  o.Interval = std::chrono::minutes(std::clamp<int64_t>(q->intervalMin, 0, batch::kMaxIntervalMin));
  // A fixed number; the retry setting of the original request is not taken from the queue.
  o.Retry = 2;
  o.QueuePath = path;
  // Counted before the queue is moved away on the next line.
  const size_t count = q->items.size();
  o.Queue = std::move(*q);
  std::string tid = startRun(app, fmt::format("继续批量发布（剩 {} 条）", count), std::move(o));
  slot.started();
  return writeJSON(200, Json{{"taskId", tid}, {"count", count}});
}

http::Response handleBatchDiscardImpl(App& app, const http::Request&) {
  // Reserves the slot although nothing is started: while it is held, no new batch can begin and
  // save its queue just as the file is being cleared.
  if (!app.liveBatch().reserve()) return fail(409, "批量任务正在运行，不能放弃它的队列；请先停止它");
  auto cleared = batch::clearQueue(batch::queuePath(app.dataDir));
  // Released before the result is looked at, so a failed clear does not leave the slot taken.
  app.liveBatch().release();
  if (!cleared) return fail(500, cleared.error().message());
  app.log("已放弃上次未完成的批量任务");
  return okJSON();
}

http::Response handleLedgerResetImpl(App& app, const http::Request& req) {
  // {"counts": true} ("全部清零"): every account's count too, in the same save.
  bool counts = false;
  // An empty body is accepted and clears the ledger alone. A body that is present but does not
  // decode is refused, not read as counts false.
  if (!req.body.empty() && !decodeJSON(req, [&](ObjectReader& r) { r.field("counts", counts); }))
    return fail(400, "参数格式错误");
  if (auto st = app.store().ClearPublished(counts); !st) return fail(500, st.error().message());
  app.log(counts ? "发布台账已清空，所有公众号的已发条数已归零" : "发布台账已清空，所有素材会被重新视为待发布");
  return okJSON();
}

// ---- resend ----

http::Response handleVideoResendImpl(App& app, const http::Request& req) {
  std::string accountId, materialId;
  if (!decodeJSON(req, [&](ObjectReader& r) {
        r.field("accountId", accountId);
        r.field("materialId", materialId);
      }))
    return fail(400, "参数格式错误");
  auto acc = accountId.empty() ? std::nullopt : app.store().Get(accountId);
  if (!acc) return fail(404, "账号不存在");
  if (materialId.empty()) return fail(400, "缺少 materialId");
  if (auto r = refuseLongText({{"materialId", materialId, kMaxNameBytes}})) return *r;
  if (!publish::isMaterialId(materialId)) return fail(400, "素材 id 格式不对");
  // Material ids share the claims with publish keys; the prefix keeps an id from colliding with
  // the key of a video.
  std::shared_ptr<void> claim = app.claims().tryClaim("material:" + materialId);
  if (!claim) return fail(409, "这条素材正在发表中，请等它结束");
  std::string tid = app.tasks().Start(
      "publish", "重新发表：" + acc->Display(),
      [&app, acc = *acc, materialId, claim](const Ctx& ctx, const Logger& log) -> Result<std::string> {
        publish::PublishEnv env = publishEnv(app);
        // The client's own lines go to the task's log as well as the application's.
        env.clientFor = [&app, log](const mp::Account& a) { return clientForTask(app, log, a); };
        return publish::resendMaterial(ctx, log, acc, materialId, env);
      });
  return writeJSON(200, Json{{"taskId", tid}});
}

}  // namespace

http::Response handleVideoPublish(App& app, const http::Request& req) { return handleVideoPublishImpl(app, req); }
http::Response handleVideoBatch(App& app, const http::Request& req) { return handleVideoBatchImpl(app, req); }
http::Response handleVideoBatchPlan(App& app, const http::Request& req) { return handleVideoBatchPlanImpl(app, req); }
http::Response handleBatchPending(App& app, const http::Request& req) { return handleBatchPendingImpl(app, req); }
http::Response handleBatchResume(App& app, const http::Request& req) { return handleBatchResumeImpl(app, req); }
http::Response handleBatchDiscard(App& app, const http::Request& req) { return handleBatchDiscardImpl(app, req); }
http::Response handleLedgerReset(App& app, const http::Request& req) { return handleLedgerResetImpl(app, req); }
http::Response handleVideoResend(App& app, const http::Request& req) { return handleVideoResendImpl(app, req); }
http::Response handleVideoConfirm(App& app, const http::Request& req) { return handleVideoConfirmImpl(app, req); }

// Sets up and starts a batch from a decoded request, reporting through BatchStart instead of an
// HTTP response: status 200 comes with the task id and count, 409 means the slot is taken and 400
// that the setup failed. dayCap is passed on to the run as it is.
BatchStart startBatch(App& app, const batch::BatchRequest& body, int64_t dayCap) {
  Reserved slot(app.liveBatch());
  if (!slot.held()) return BatchStart{409, "", 0, kBatchRunning};
  batch::Seams seams = batchSeams(app);
  const Time now = seams.now();
  auto setup = batch::setupBatch(app.store(), body, now, false);
  if (!setup) return BatchStart{400, "", 0, setup.error().message()};
  batch::BatchOpts o = batch::runOptions(*setup);
  o.DayCap = dayCap;
  // A dry run leaves the queue file alone, so an unfinished real run stored there can still be
  // resumed afterwards.
  if (!o.DryRun) {
    o.Queue = batch::newQueue(now, o.Interval, o.Original, o.Jobs, o.Accts);
    o.QueuePath = batch::queuePath(app.dataDir);
    // A queue that cannot be saved does not stop the batch; only the warning in the log tells of
    // it.
    if (auto st = batch::saveQueue(o.QueuePath, *o.Queue); !st)
      app.logf("⚠ 保存批量任务队列失败（继续）：{}", st.error().message());
  }
  // The count and the title are taken here because the options are moved into startRun.
  const size_t count = o.Jobs.size();
  const std::string title = fmt::format("批量发布（{} 条 / {} 个号）", count, o.Accts.size());
  std::string tid = startRun(app, title, std::move(o));
  // Only after this does Reserved leave the slot alone on return; forgetting it would free the
  // slot while the run is still going.
  slot.started();
  return BatchStart{200, tid, count, ""};
}

}  // namespace lanwo::app
