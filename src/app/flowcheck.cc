/*
 * Runs a dry publish of a sample video for chosen accounts and keeps each account's latest result.
 * A start request is validated, takes the single running flag and becomes one task that checks the
 * accounts in turn. Each check writes the sample, drives the batch's publish call in dry-run mode,
 * then works out how far it got from the screenshots left in the run's folder. The record goes
 * into the shared map, which is saved whole to last.json and read back at construction. begin()
 * must succeed before the task starts, and the task gives the flag back when it ends.
 */
#include "app/flowcheck.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/api_publish.h"
#include "app/app.h"
#include "base/record.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "publish/sample.h"

namespace lanwo::app {

namespace {

constexpr const char kSampleName[] = "巡检样片";
constexpr int64_t kMaxRecordsBytes = 4 << 20;

const Members<CheckRecord>& recordMembers() {
  static const Members<CheckRecord> m = {
      member("accountId", &CheckRecord::accountId), member("nickName", &CheckRecord::nickName),
      member("at", &CheckRecord::at),               member("ok", &CheckRecord::ok),
      member("step", &CheckRecord::step),           member("stepText", &CheckRecord::stepText),
      member("error", &CheckRecord::error),         member("shot", &CheckRecord::shot),
      member("dir", &CheckRecord::dir),
  };
  return m;
}

// The newest step screenshot of a run's folder ("" when there is none): the steps' names
// begin with their number, so the last in name order is the last step reached.
std::string lastStep(const std::string& dir) {
  auto f = platform::Folder::open(dir);
  if (!f) return "";
  auto entries = f->list();
  if (!entries) return "";
  // Starting from an empty string makes the first PNG win, and later ones replace it only when
  // greater by name, so listing order does not matter. The cut of 4 removes ".png":
  // "03-uploaded.png" gives "03-uploaded".
  std::string last;
  for (const auto& e : *entries)
    if (e.name.ends_with(".png") && e.name > last) last = e.name;
  return last.empty() ? "" : last.substr(0, last.size() - 4);
}

}  // namespace

Json checkRecordJSON(const CheckRecord& r) { return writeRecord(r, recordMembers()); }

std::string checkStepText(const std::string& step) {
  static const std::pair<const char*, const char*> kSteps[] = {
      {"01", "打开视频发布页"}, {"02", "选择视频文件"}, {"03", "上传视频"}, {"04", "填写标题"},
      {"05", "设置封面"},       {"06", "声明原创"},     {"07", "勾选同意（到保存前为止）"},
  };
  // Only the number prefix is compared, so "07-agreed" matches "07" whatever follows it. A step
  // with an unlisted number is shown under its own name.
  for (const auto& [n, text] : kSteps)
    if (step.starts_with(n)) return text;
  return step.empty() ? "进入公众号后台" : step;
}

FlowChecks::FlowChecks(std::string dataDir) : dataDir_(std::move(dataDir)) {
  auto text = platform::readSmallFile(dataDir_ + "/checks/last.json", kMaxRecordsBytes);
  if (!text) return;
  auto root = parseJSON(*text);
  if (!root || !root->is_object()) return;
  // Records are keyed by the accountId inside them, not by the JSON key. An entry that cannot be
  // read or has no accountId is skipped without losing the others.
  for (const auto& [id, v] : root->items()) {
    CheckRecord r;
    if (readRecord(v, r, recordMembers(), "CheckRecord") && !r.accountId.empty()) last_[r.accountId] = r;
  }
}

std::map<std::string, CheckRecord> FlowChecks::last() const {
  std::lock_guard lk(mu_);
  return last_;
}

uint64_t FlowChecks::Version() const {
  std::lock_guard lk(mu_);
  return version_;
}

Status FlowChecks::put(const CheckRecord& r) {
  std::lock_guard lk(mu_);
  // Memory and version change before the disk is touched, so a failed save still leaves the new
  // result visible until the program ends. Holding the lock through the write keeps two saves from
  // landing out of order.
  last_[r.accountId] = r;
  version_++;
  Json root = Json::object();
  for (const auto& [id, rec] : last_) root[id] = checkRecordJSON(rec);
  LW_CHECK(platform::makeDirs(dataDir_ + "/checks"));
  return platform::saveFile(dataDir_ + "/checks/last.json", toJSONIndent(root), platform::FileMode::Shared);
}

CheckRecord runFlowCheck(App& app, const Ctx& ctx, const Logger& log, const mp::Account& acc) {
  CheckRecord r;
  r.accountId = acc.id;
  r.nickName = acc.Display();
  // One clock reading serves the record's time, the folder name and the sample's ModTime, so they
  // agree.
  const Time now = app.now();
  r.at = localMinuteStamp(now.unix());
  const LocalParts p = localParts(now.unix());
  r.dir = fmt::format("checks/{}/{:04}{:02}{:02}-{:02}{:02}{:02}", acc.id, p.year, p.month, p.day, p.hour, p.minute,
                      p.second);
  const std::string dir = app.dataDir + "/" + r.dir;
  const std::string sample = app.dataDir + "/checks/" + kSampleName + ".mp4";
  say(log, fmt::format("巡检「{}」：用样片演练整个发布流程（上传、标题、封面、原创，到保存前为止），不保存也不发表",
                       acc.Display()));

  // Holds the first failure of preparation; the publish call below runs only while it is still Ok.
  Status st = Ok();
  const std::string video = publish::sampleVideoMP4();
  if (auto made = platform::makeDirs(app.dataDir + "/checks"); !made)
    st = Err(made.error().wrap("准备样片失败: "));
  else if (auto saved = platform::saveFile(sample, video, platform::FileMode::Shared); !saved)
    st = Err(saved.error().wrap("准备样片失败: "));
  if (st) {
    mp::VideoItem item;
    item.Path = sample;
    item.Title = kSampleName;
    item.SizeBytes = static_cast<int64_t>(video.size());
    item.ModTime = now;
    publish::PublishCall call;
    call.publish = true;
    call.original = true;
    call.dryRun = true;
    call.debugDir = dir;
    st = batchSeams(app).publish(ctx, call, log, acc, item);
  }
  r.ok = st.has_value();
  if (!st) r.error = st.error().message();
  // Read after success and failure alike. With no screenshot the step is empty, the text falls
  // back to entering the back end, and shot stays empty.
  r.step = lastStep(dir);
  r.stepText = checkStepText(r.step);
  if (!r.step.empty()) r.shot = r.dir + "/" + r.step + ".png";
  if (r.ok)
    say(log, fmt::format("巡检通过：「{}」走到了「{}」", acc.Display(), r.stepText));
  else
    say(log, fmt::format("⚠ 巡检没通过：「{}」卡在「{}」：{}", acc.Display(), r.stepText, r.error));
  if (auto kept = app.checks().put(r); !kept) say(log, "⚠ 保存巡检结果失败：" + kept.error().message());
  // A check that was stopped raises no alert, since its failure says nothing about the page.
  if (!r.ok && !ctx->done())
    (void)app.attention().note("check", fmt::format("卡在「{}」：{}", r.stepText, r.error), acc.Display());
  return r;
}

CheckStart startFlowChecks(App& app, const std::vector<std::string>& accountIds) {
  if (accountIds.empty()) return CheckStart{400, "", "请先选要巡检的公众号"};
  std::vector<mp::Account> accounts;
  for (const auto& id : accountIds) {
    auto a = app.store().Get(id);
    if (!a) return CheckStart{400, "", "账号不存在"};
    accounts.push_back(*a);
  }
  if (app.liveBatch().busy()) return CheckStart{409, "", "批量任务正在运行，巡检会和它抢浏览器：等它结束再巡检"};
  // Taken after every other refusal, because an early return past this point would leave the flag
  // set and block later checks.
  if (!app.checks().begin()) return CheckStart{409, "", "已有巡检在进行"};
  const std::string title = fmt::format("巡检（{} 个号）", accounts.size());
  std::string tid = app.tasks().Start(
      "check", title, [&app, accounts](const Ctx& ctx, const Logger& log) -> Result<std::string> {
        // The destructor releases the flag on every way out of the task, a stop or an exception
        // included.
        struct Over {
          App& app;
          ~Over() { app.checks().end(); }
        } over{app};
        int ok = 0, failed = 0;
        for (const auto& acc : accounts) {
          // One account's failure does not end the loop; only a stop does, and accounts not yet
          // reached are in neither count.
          if (ctx->done()) break;
          // The account as stored now (a login meanwhile).
          auto fresh = app.store().Get(acc.id);
          CheckRecord r = runFlowCheck(app, ctx, log, fresh ? *fresh : acc);
          (r.ok ? ok : failed)++;
        }
        if (ctx->done()) return std::string(fmt::format("已停止：通过 {} 个，没通过 {} 个", ok, failed));
        return std::string(fmt::format("巡检完成：通过 {} 个，没通过 {} 个", ok, failed));
      });
  return CheckStart{200, tid, ""};
}

}  // namespace lanwo::app
