// Waiting for a condition instead of sleeping for a guessed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lanwo::testing {

// Polls cond every few milliseconds until it holds (true) or the bound passes (false). The
// bound is a liveness limit ("it happens at all"), generous for a loaded machine.
inline bool waitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace lanwo::testing
