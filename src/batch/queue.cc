#include "batch/queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/files.h"

namespace lanwo::batch {

namespace {

// The queue of 1,000 small videos is well under a megabyte; anything far larger is not ours.
constexpr int64_t kMaxQueueBytes = 64 << 20;

void readItem(ObjectReader& r, BatchJob& j) {
  const Json* v = r.find("item");
  if (!v || v->is_null()) return;
  if (auto st = mp::readVideoItem(*v, j.item); !st) r.setError(st.error().message());
}

void readItems(ObjectReader& r, BatchQueue& q) {
  const Json* v = r.find("items");
  if (!v || v->is_null()) return;
  if (!v->is_array()) {
    r.setError("json: cannot unmarshal " + jsonKind(*v) + " into field items of type []batchJob");
    return;
  }
  std::vector<BatchJob> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    BatchJob j;
    if (auto st = readBatchJob(e, j); !st) {
      r.setError(st.error().message());
      return;
    }
    out.push_back(std::move(j));
  }
  q.items = std::move(out);
}

Json itemsJSON(const BatchQueue& q) {
  Json a = Json::array();
  for (const auto& j : q.items) a.push_back(batchJobJSON(j));
  return a;
}

// A path as a log line shows it: as it is when it is plain text, else in Go's quoted form (a
// NUL byte or a line break must not cut or fake a log line); long ones are cut.
std::string shownPath(std::string_view p) {
  bool plain = isValidUTF8(p);
  for (char c : p)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) plain = false;
  return cutText(plain ? std::string(p) : quote(p), 300);
}

}  // namespace

std::vector<BatchJob> admitJobs(const std::vector<BatchJob>& jobs, const std::vector<mp::Account>& accounts,
                                const Logger& log) {
  // Every video the run's folders hold now, by resolved path: the scanned item and the
  // folders (trimmed videoDir texts, account order) it was found in.
  struct Found {
    mp::VideoItem item;
    std::vector<std::string> dirs;
  };
  std::map<std::string, Found> found;
  std::set<std::string> scanned;
  for (const auto& a : accounts) {
    const std::string dir = trimSpace(a.videoDir);
    if (dir.empty() || !scanned.insert(dir).second) continue;
    auto items = mp::ScanVideoDir(dir);
    if (!items) {
      say(log, fmt::format("续发前扫描「{}」的素材目录失败：{}", a.Display(), items.error().message()));
      continue;
    }
    for (auto& it : *items) {
      std::string real = platform::realPath(it.Path);
      if (real.empty()) continue;
      auto [pos, fresh] = found.try_emplace(std::move(real));
      if (fresh) pos->second.item = std::move(it);
      pos->second.dirs.push_back(dir);
    }
  }

  std::vector<BatchJob> out;
  std::set<std::string> taken;
  for (const auto& j : jobs) {
    const std::string& p = j.item.Path;
    std::string real;
    // A NUL byte would end the path early for the system, naming another file than the text.
    if (!p.empty() && p.find('\0') == std::string::npos) real = platform::realPath(p);
    auto hit = real.empty() ? found.end() : found.find(real);
    if (hit == found.end()) {
      say(log, fmt::format("队列里的「{}」不是参与账号素材目录里的视频，已跳过，不会上传", shownPath(p)));
      continue;
    }
    if (!taken.insert(real).second) {
      say(log, fmt::format("队列里的「{}」与前面一条是同一个视频，已跳过", shownPath(p)));
      continue;
    }
    BatchJob k;
    k.item = hit->second.item;
    k.item.Title = j.item.Title;
    k.item.Desc = j.item.Desc;
    k.item.Topics = j.item.Topics;
    k.item.OriginalSet = j.item.OriginalSet;
    k.item.Original = j.item.Original;
    // The folder the queue named, when it is one of those the video was found in: it decides
    // which accounts may take the video.
    const auto& dirs = hit->second.dirs;
    k.dir = dirs.front();
    for (const auto& d : dirs)
      if (d == trimSpace(j.dir)) k.dir = d;
    out.push_back(std::move(k));
  }
  return out;
}

const Members<BatchJob>& batchJobMembers() {
  static const Members<BatchJob> m = {
      customMember<BatchJob>("item", [](const BatchJob& j) { return mp::videoItemJSON(j.item); }, readItem),
      member("dir", &BatchJob::dir),
  };
  return m;
}

const Members<BatchQueue>& batchQueueMembers() {
  static const Members<BatchQueue> m = {
      member("createdAt", &BatchQueue::createdAt),
      member("intervalMin", &BatchQueue::intervalMin),
      member("original", &BatchQueue::original),
      member("total", &BatchQueue::total),
      member("accountIds", &BatchQueue::accountIds),
      customMember<BatchQueue>("items", itemsJSON, readItems),
  };
  return m;
}

Json batchJobJSON(const BatchJob& j) { return writeRecord(j, batchJobMembers()); }
Json batchQueueJSON(const BatchQueue& q) { return writeRecord(q, batchQueueMembers()); }
Status readBatchJob(const Json& v, BatchJob& out) { return readRecord(v, out, batchJobMembers(), "batchJob"); }
Status readBatchQueue(const Json& v, BatchQueue& out) {
  LW_CHECK(readRecord(v, out, batchQueueMembers(), "batchQueue"));
  // The count is shown as "done of total": a file written by hand or by something else may
  // hold one below zero or below the videos it still lists.
  out.total = std::max<int64_t>(out.total, static_cast<int64_t>(out.items.size()));
  return Ok();
}

std::string queuePath(const std::string& dataDir) { return dataDir + "/batch_queue.json"; }

BatchQueue newQueue(Time now, Duration interval, bool original, const std::vector<BatchJob>& jobs,
                    const std::vector<mp::Account>& accounts) {
  BatchQueue q;
  q.createdAt = now;
  q.intervalMin = std::chrono::duration_cast<std::chrono::minutes>(interval).count();
  q.original = original;
  q.total = static_cast<int64_t>(jobs.size());
  for (const auto& a : accounts) q.accountIds.push_back(a.id);
  q.items = jobs;
  return q;
}

bool sameFileText(std::string_view a, std::string_view b) {
  return mp::lowerText(trimSpace(a)) == mp::lowerText(trimSpace(b));
}

Status saveQueue(const std::string& path, const BatchQueue& q) {
  return platform::saveFile(path, toJSONIndent(batchQueueJSON(q)), platform::FileMode::Shared);
}

std::optional<BatchQueue> loadQueue(const std::string& path, const Logger& log) {
  auto text = platform::readSmallFile(path, kMaxQueueBytes);
  std::string fault;
  BatchQueue q;
  if (!text) {
    if (text.error().is<platform::FileMissing>()) return std::nullopt;
    fault = text.error().message();
  } else if (auto v = parseJSON(*text, InvalidUTF8::replace); !v) {
    fault = v.error().message();
  } else if (!v->is_object()) {
    fault = "不是 JSON 对象";
  } else if (auto st = readBatchQueue(*v, q); !st) {
    fault = st.error().message();
  }
  if (fault.empty()) {
    if (q.items.empty()) return std::nullopt;
    return q;
  }
  const LocalParts p = localParts(Time::now().unix());
  const std::string aside = fmt::format("{}.bad-{:04}{:02}{:02}-{:02}{:02}{:02}", path, p.year, p.month, p.day,
                                        p.hour, p.minute, p.second);
  std::string where;
  if (std::rename(path.c_str(), aside.c_str()) == 0)
    where = "已另存为 " + aside;
  else
    where = "移走失败：" + platform::errnoText(errno);
  if (log) log(fmt::format("⚠ 批量任务队列文件读不出来（{}），按没有未完成的批量任务处理；{}", fault, where));
  return std::nullopt;
}

Status clearQueue(const std::string& path) {
  if (std::remove(path.c_str()) == 0 || errno == ENOENT) return {};
  return Err(fmt::format("删除批量任务队列文件 {} 失败: {}", path, platform::errnoText(errno)));
}

QueueFile::QueueFile(std::string path, BatchQueue q) : path_(std::move(path)), q_(std::move(q)) {
  // The queue written with one placeholder job tells where the items go and how they are
  // indented; every job's own text is then indented the same way.
  BatchQueue shell = q_;
  shell.items.assign(1, BatchJob{});
  const std::string whole = toJSONIndent(batchQueueJSON(shell));
  const std::string one = toJSONIndent(batchJobJSON(BatchJob{}));
  const std::string indent = "    ";  // items sit two levels deep
  const std::string placed = indent + replaceAll(one, "\n", "\n" + indent);
  const size_t at = whole.find(placed);
  if (at != std::string::npos) {
    head_ = whole.substr(0, at);
    tail_ = whole.substr(at + placed.size());
  }
  itemTexts_.reserve(q_.items.size());
  for (const auto& j : q_.items) itemTexts_.push_back(indent + replaceAll(toJSONIndent(batchJobJSON(j)), "\n", "\n" + indent));
}

void QueueFile::markDone(const std::string& path) {
  size_t w = 0;
  for (size_t i = 0; i < q_.items.size(); i++) {
    if (sameFileText(q_.items[i].item.Path, path)) continue;
    if (w != i) {
      q_.items[w] = std::move(q_.items[i]);
      itemTexts_[w] = std::move(itemTexts_[i]);
    }
    w++;
  }
  q_.items.resize(w);
  itemTexts_.resize(w);
}

std::string QueueFile::text() const {
  if (head_.empty() || q_.items.empty()) return toJSONIndent(batchQueueJSON(q_));
  size_t n = head_.size() + tail_.size();
  for (const auto& t : itemTexts_) n += t.size() + 2;
  std::string out;
  out.reserve(n);
  out += head_;
  for (size_t i = 0; i < itemTexts_.size(); i++) {
    if (i) out += ",\n";
    out += itemTexts_[i];
  }
  out += tail_;
  return out;
}

Status QueueFile::save() const { return platform::saveFile(path_, text(), platform::FileMode::Shared); }

}  // namespace lanwo::batch
