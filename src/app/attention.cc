/*
 * Keeps the alerts the page shows and passes new ones to the channels on a thread of its own.
 * asker() and note() both go through add(), which stores the alert and, unless stopping, queues a
 * copy in outbox_; send() takes the copies from there one at a time. mu_ guards the list, images,
 * queue, channels and version. A waiting alert lives as long as its Wait object, a note until it
 * is dismissed or pushed out by newer ones.
 */
#include "app/attention.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/timeutil.h"

namespace lanwo::app {

Json alertJSON(const Alert& a) {
  return Json{{"id", a.id},           {"kind", a.kind},       {"title", a.title},
              {"text", a.text},       {"account", a.account}, {"video", a.video},
              {"at", a.at},           {"waiting", a.waiting}, {"imageVersion", a.imageVersion}};
}

std::string alertTitle(const std::string& kind) {
  if (kind == "login") return "需要扫码登录";
  if (kind == "verify") return "需要扫码验证";
  if (kind == "avatar") return "需要设置公众号头像";
  if (kind == "stopped") return "批量发布停下了";
  if (kind == "unconfirmed") return "有一条发表待确认";
  if (kind == "finished") return "批量发布完成";
  if (kind == "schedule") return "每天定时发布";
  if (kind == "check") return "巡检没通过";
  return "需要你看一下";
}

// Account A and video B put 「A」《B》： before the text; with neither, that second colon is dropped
// too.
std::string alertMessage(const Alert& a) {
  std::string who;
  if (!a.account.empty()) who += "「" + a.account + "」";
  if (!a.video.empty()) who += "《" + a.video + "》";
  if (!who.empty()) who += "：";
  return fmt::format("岚沃公众号上传 · {}：{}{}", a.title, who, a.text);
}

// A wait of a flow: on the page while it lives.
class Attention::Wait : public Asked {
 public:
  Wait(Attention& owner, uint64_t id) : owner_(owner), id_(id) {}
  // Runs however the flow leaves its wait, so the alert cannot linger. The owner is held by
  // reference and must outlive the Wait.
  ~Wait() override { owner_.remove(id_); }
  void image(const std::string& png) override { owner_.setImage(id_, png); }

 private:
  Attention& owner_;
  uint64_t id_;
};

Attention::Attention() {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  ctx_ = ctx;
  cancel_ = cancel;
  // Started last, because send() reads ctx_ without the lock.
  sender_ = std::thread([this] { send(); });
}

Attention::~Attention() { stop(); }

// Alerts still queued are dropped. A later call finds nothing to join, so an explicit stop
// followed by the destructor works.
void Attention::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    outbox_.clear();
  }
  cv_.notify_all();
  // Must precede the join: send() may be inside a channel, and the ended context is what asks it
  // to return.
  if (cancel_) cancel_();
  if (sender_.joinable()) sender_.join();
}

void Attention::addChannel(Channel c) {
  std::lock_guard lk(mu_);
  channels_.push_back(std::move(c));
}

uint64_t Attention::add(Alert a) {
  a.title = alertTitle(a.kind);
  const int64_t now = Time::now().unix();
  a.at = localMinuteStamp(now) + fmt::format(":{:02}", localParts(now).second);
  uint64_t id;
  {
    std::lock_guard lk(mu_);
    id = a.id = nextId_++;
    // The limit counts notes only, so waits are never pushed out. New alerts go to the back, which
    // makes the first note found the oldest.
    if (!a.waiting) {
      size_t notes = std::count_if(alerts_.begin(), alerts_.end(), [](const Alert& x) { return !x.waiting; });
      if (notes >= kMaxNotes) {
        auto oldest = std::find_if(alerts_.begin(), alerts_.end(), [](const Alert& x) { return !x.waiting; });
        std::erase_if(images_, [&](const auto& im) { return im.first == oldest->id; });
        alerts_.erase(oldest);
      }
    }
    alerts_.push_back(a);
    version_++;
    if (!stopping_) {
      // Channels that cannot keep up lose the oldest news, never the program's memory.
      if (outbox_.size() >= kMaxNotes) outbox_.pop_front();
      outbox_.push_back(a);
    }
  }
  cv_.notify_all();
  return id;
}

void Attention::remove(uint64_t id) {
  std::lock_guard lk(mu_);
  std::erase_if(alerts_, [&](const Alert& a) { return a.id == id; });
  std::erase_if(images_, [&](const auto& im) { return im.first == id; });
  version_++;
}

void Attention::setImage(uint64_t id, std::string png) {
  std::lock_guard lk(mu_);
  auto it = std::find_if(alerts_.begin(), alerts_.end(), [&](const Alert& a) { return a.id == id; });
  // With the alert gone, a stored image would have nothing left to remove it.
  if (it == alerts_.end()) return;
  it->imageVersion++;
  std::erase_if(images_, [&](const auto& im) { return im.first == id; });
  images_.emplace_back(id, std::move(png));
  version_++;
}

Asker Attention::asker() {
  return [this](const Need& n) -> std::unique_ptr<Asked> {
    Alert a;
    a.kind = n.kind;
    a.text = n.text;
    a.account = n.account;
    a.video = n.video;
    a.waiting = n.kind == "login" || n.kind == "verify";
    const uint64_t id = add(std::move(a));
    // Other kinds stay listed as notes, with no object to end them.
    if (n.kind != "login" && n.kind != "verify") return nullptr;
    return std::make_unique<Wait>(*this, id);
  };
}

uint64_t Attention::note(const std::string& kind, const std::string& text, const std::string& account,
                         const std::string& video) {
  Alert a;
  a.kind = kind;
  a.text = text;
  a.account = account;
  a.video = video;
  return add(std::move(a));
}

bool Attention::dismiss(uint64_t id) {
  std::lock_guard lk(mu_);
  auto it = std::find_if(alerts_.begin(), alerts_.end(), [&](const Alert& a) { return a.id == id; });
  // A waiting alert is refused because its flow still holds the Wait that removes it.
  if (it == alerts_.end() || it->waiting) return false;
  alerts_.erase(it);
  std::erase_if(images_, [&](const auto& im) { return im.first == id; });
  version_++;
  return true;
}

std::vector<Alert> Attention::list() const {
  std::lock_guard lk(mu_);
  return alerts_;
}

std::optional<std::string> Attention::image(uint64_t id) const {
  std::lock_guard lk(mu_);
  for (const auto& [i, png] : images_)
    if (i == id) return png;
  return std::nullopt;
}

uint64_t Attention::Version() const {
  std::lock_guard lk(mu_);
  return version_;
}

void Attention::send() {
  for (;;) {
    Alert a;
    std::vector<Channel> channels;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stopping_ || !outbox_.empty(); });
      if (stopping_) return;
      a = std::move(outbox_.front());
      outbox_.pop_front();
      // Copied so the channels run without mu_: add() and list() stay usable during a slow
      // delivery.
      channels = channels_;
    }
    for (const auto& c : channels) c(ctx_, a);
  }
}

}  // namespace lanwo::app
