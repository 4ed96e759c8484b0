/*
 * Moves one run slot from free to reserved to started and back, and hands out per-key claims that
 * undo themselves. Once started has stored a non-empty task id, release does nothing and the slot
 * is freed by ended with that same id. The version counter rises on each of these changes and on
 * the first stop, so a reader can notice a change by comparing two numbers.
 */
#include "app/live_batch.h"

#include <utility>

namespace lanwo::app {

bool LiveBatch::reserve() {
  std::lock_guard lk(mu_);
  if (reserved_) return false;
  reserved_ = true;
  taskId_.clear();
  gentle_ = nullptr;
  stopping_ = false;
  keys_.clear();
  version_++;
  return true;
}

void LiveBatch::release() {
  std::lock_guard lk(mu_);
  if (!taskId_.empty()) return;  // started: only its end releases it
  reserved_ = false;
  version_++;
}

void LiveBatch::started(const std::string& taskId, CancelFn gentle, std::set<std::string> keys) {
  std::lock_guard lk(mu_);
  taskId_ = taskId;
  gentle_ = std::move(gentle);
  keys_ = std::move(keys);
  version_++;
}

void LiveBatch::ended(const std::string& taskId) {
  CancelFn gentle;
  {
    std::lock_guard lk(mu_);
    // A call carrying another run's id must not free the slot of the current one.
    if (taskId_ != taskId) return;
    reserved_ = false;
    taskId_.clear();
    gentle = std::move(gentle_);
    gentle_ = nullptr;
    stopping_ = false;
    keys_.clear();
    version_++;
  }
  // Released outside the lock: the last reference may end a context.
  gentle = nullptr;
}

void LiveBatch::settled(const std::string& key) {
  std::lock_guard lk(mu_);
  keys_.erase(key);
}

std::string LiveBatch::taskId() const {
  std::lock_guard lk(mu_);
  return taskId_;
}

bool LiveBatch::busy() const {
  std::lock_guard lk(mu_);
  return reserved_;
}

bool LiveBatch::stopping() const {
  std::lock_guard lk(mu_);
  return stopping_;
}

bool LiveBatch::queued(const std::string& key) const {
  std::lock_guard lk(mu_);
  return keys_.contains(key);
}

LiveBatch::Stop LiveBatch::stop(const std::string& taskId) {
  CancelFn gentle;
  {
    std::lock_guard lk(mu_);
    if (taskId.empty() || taskId_ != taskId) return Stop::NotLive;
    if (stopping_) return Stop::AtOnce;
    stopping_ = true;
    gentle = gentle_;
    version_++;
  }
  // Runs on a copy with mu_ released, so the callback may call back into this object without a
  // deadlock.
  if (gentle) gentle();
  return Stop::Gentle;
}

uint64_t LiveBatch::Version() const {
  std::lock_guard lk(mu_);
  return version_;
}

PublishClaims::PublishClaims() : state_(std::make_shared<State>()) {}

std::shared_ptr<void> PublishClaims::tryClaim(const std::string& key) {
  {
    std::lock_guard lk(state_->mu);
    if (!state_->keys.insert(key).second) return nullptr;
  }
  std::shared_ptr<State> st = state_;
  // The deleter keeps its own reference to the state, so a claim can still erase its key after the
  // PublishClaims is gone. The int only gives the pointer something non-null to own.
  return std::shared_ptr<void>(new int(0), [st, key](void* p) {
    delete static_cast<int*>(p);
    std::lock_guard lk(st->mu);
    st->keys.erase(key);
  });
}

}  // namespace lanwo::app
