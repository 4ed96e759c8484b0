/*
 * Finds or makes a profile folder's gate under mu_, which is released before the caller waits on
 * the gate.
 */
#include "console/profile_gate.h"

namespace lanwo::console {

std::shared_ptr<std::timed_mutex> ProfileGates::forProfile(const std::string& profileDir) {
  std::lock_guard lk(mu_);
  auto& g = gates_[profileDir];
  if (!g) g = std::make_shared<std::timed_mutex>();
  return g;
}

}  // namespace lanwo::console
