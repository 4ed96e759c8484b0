// Log lines collected from the threads a test drives, read back while they run.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace lanwo::testing {

struct Lines {
  std::mutex mu;
  std::vector<std::string> v;

  Logger sink() {
    return [this](const std::string& s) {
      std::lock_guard lk(mu);
      v.push_back(s);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lk(mu);
    return v;
  }
  bool has(const std::string& s) {
    auto all = get();
    return std::find(all.begin(), all.end(), s) != all.end();
  }
  // Lines that begin with prefix.
  int count(const std::string& prefix) {
    auto all = get();
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }
  bool any(const std::function<bool(const std::string&)>& f) {
    auto all = get();
    return std::any_of(all.begin(), all.end(), f);
  }
  // Every line, one per line, for failure messages.
  std::string dump() {
    std::string o;
    for (auto& l : get()) o += "  " + l + "\n";
    return o;
  }
};

}  // namespace lanwo::testing
