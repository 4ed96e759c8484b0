// Log lines and log sinks shared by task logs and the application log.
#pragma once

#include <functional>
#include <string>

#include "base/json.h"

namespace lanwo {

struct LogLine {
  std::string at;    // local time of day, "15:04:05"
  std::string text;
  bool err = false;  // only the failure line a task's end adds
};

inline Json logLineJSON(const LogLine& l) { return Json{{"at", l.at}, {"text", l.text}, {"err", l.err}}; }

// A log sink: takes one finished line. Callers format with fmt::format.
using Logger = std::function<void(const std::string&)>;

// Hands a line to log when there is one (log may be null).
inline void say(const Logger& log, const std::string& line) {
  if (log) log(line);
}

}  // namespace lanwo
