// The start gates of browser profiles: one lock per profile folder, so that browser starts on
// one profile wait for each other (Chromium hands a second start on a profile in use to the
// running process, and two starts at once would race for it).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lanwo::console {

class ProfileGates {
 public:
  // The gate of the profile folder, made on first use and kept for the gates' life. Waited
  // for with a deadline (try_lock_for), so a start that is given up does not hang on it.
  std::shared_ptr<std::timed_mutex> forProfile(const std::string& profileDir);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<std::timed_mutex>> gates_;  // guarded by mu_
};

}  // namespace lanwo::console
