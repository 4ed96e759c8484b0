// The one live batch of the program, and the videos being published right now.
//
// LiveBatch owns the right to run a batch: starting, resuming and discarding go through it, so
// two runs never share the queue file, and a reload of the page learns the running batch from
// the state view. It keeps the publish keys the live run still has queued, so that a single
// publish of one of them is refused, and the run's two stops: the first lets the video under
// way finish (before its send click it ends the video), the second ends the run at once.
//
// PublishClaims says which videos a task is publishing at this moment: a second publish of the
// same video (a single publish beside a batch, or twice from the page) is refused.
//
// Thread-safety: every method may be called from any thread; each class has one mutex that
// guards all its members and is never held while anything is called out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/context.h"

namespace lanwo::app {

class LiveBatch {
 public:
  // Reserves the one slot for a run being set up; false when a run is live or being set up.
  bool reserve();
  // The reserved run gave up before it started.
  void release();
  // The reserved run started as task taskId, with the publish keys it queued; gentle is its
  // first stop.
  void started(const std::string& taskId, CancelFn gentle, std::set<std::string> keys);
  // The run of taskId ended (its task function is returning).
  void ended(const std::string& taskId);
  // A video of the live run left its queue.
  void settled(const std::string& key);

  // The live run's task id; empty when none runs (also while one is being set up).
  std::string taskId() const;
  // True while a run is live or being set up.
  bool busy() const;
  // True after the first stop of the live run.
  bool stopping() const;
  // The live run still has the video queued.
  bool queued(const std::string& key) const;

  enum class Stop {
    NotLive,  // taskId is not the live run: stop it as any task
    Gentle,   // the first stop was made now
    AtOnce,   // the first stop was made before: stop the task itself
  };
  Stop stop(const std::string& taskId);

  // A number that changes whenever taskId() or stopping() changes.
  uint64_t Version() const;

 private:
  mutable std::mutex mu_;
  bool reserved_ = false;       // guarded by mu_: a run is live or being set up
  std::string taskId_;          // guarded by mu_
  CancelFn gentle_;             // guarded by mu_
  bool stopping_ = false;       // guarded by mu_
  std::set<std::string> keys_;  // guarded by mu_
  uint64_t version_ = 0;        // guarded by mu_
};

class PublishClaims {
 public:
  PublishClaims();
  // A claim on the video while the returned value lives; null when it is claimed already.
  std::shared_ptr<void> tryClaim(const std::string& key);

 private:
  struct State {
    std::mutex mu;
    std::set<std::string> keys;  // guarded by mu
  };
  std::shared_ptr<State> state_;  // shared with the claims, which may outlive a copy of this
};

}  // namespace lanwo::app
