// Attention: what the person at the machine is needed for, told where they are.
//
// An alert is one thing to tell: a wait of a flow (a QR login, a QR verification), which goes
// by itself when the wait ends, or a note (a missing avatar, a batch that stopped or finished,
// a send left unconfirmed, a scheduled run, a failed flow check), which stays until the user
// closes it. The page shows the alerts as banners (with the picture of a QR code to scan);
// each new one is also handed to every channel (the desktop's notifications, a robot address
// on the user's phone), on a sender thread of its own so that no channel ever holds up a run.
// A channel that fails is logged by the channel; the alert stays on the page either way.
//
// Thread-safety: every method may be called from any thread; mu_ guards the alerts and the
// queue, and is never held while a channel runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/needs.h"

namespace lanwo::app {

struct Alert {
  uint64_t id = 0;
  // "login", "verify", "avatar", "stopped", "unconfirmed", "finished", "schedule", "check"
  std::string kind;
  std::string title;  // the headline, from the kind
  std::string text;
  std::string account;
  std::string video;
  std::string at;             // local time, "2006-01-02 15:04:05"
  bool waiting = false;       // a flow waits on it: it goes when the wait ends
  uint64_t imageVersion = 0;  // 0: no picture; moves on with every new picture
};

Json alertJSON(const Alert& a);
// The headline of a kind ("需要扫码登录", …).
std::string alertTitle(const std::string& kind);
// The one-line message of an alert for a channel: "岚沃公众号上传 · <title>：<account>《<video>》<text>".
std::string alertMessage(const Alert& a);

class Attention {
 public:
  // Notes kept at most; the oldest goes first.
  static constexpr size_t kMaxNotes = 50;

  // A channel: tells one new alert somewhere (bounded in time; ctx ends when the program
  // closes).
  using Channel = std::function<void(const Ctx& ctx, const Alert& a)>;

  Attention();
  ~Attention();
  Attention(const Attention&) = delete;
  Attention& operator=(const Attention&) = delete;

  void addChannel(Channel c);

  // An Asker for the flows: a "login" or "verify" need is a wait, any other kind a note.
  Asker asker();
  // Raises a note; its id.
  uint64_t note(const std::string& kind, const std::string& text, const std::string& account = "",
                const std::string& video = "");
  // The user closed the alert (a wait cannot be closed: it goes with its wait).
  bool dismiss(uint64_t id);

  std::vector<Alert> list() const;
  // The alert's picture (PNG), if it has one.
  std::optional<std::string> image(uint64_t id) const;
  // A number that changes whenever list() would.
  uint64_t Version() const;

  // Stops the sender thread; alerts not yet told are dropped. Called by the App's shutdown.
  void stop();

 private:
  class Wait;
  uint64_t add(Alert a);
  void remove(uint64_t id);
  void setImage(uint64_t id, std::string png);
  void send();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Alert> alerts_;                  // guarded by mu_, oldest first
  std::vector<std::pair<uint64_t, std::string>> images_;  // guarded by mu_
  std::vector<Channel> channels_;              // guarded by mu_
  std::deque<Alert> outbox_;                   // guarded by mu_
  uint64_t nextId_ = 1;                        // guarded by mu_
  uint64_t version_ = 0;                       // guarded by mu_
  bool stopping_ = false;                      // guarded by mu_
  Ctx ctx_;
  CancelFn cancel_;
  std::thread sender_;
};

}  // namespace lanwo::app
