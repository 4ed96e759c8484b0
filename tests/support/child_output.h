// Reading what a child program writes while it starts.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace lanwo::testing {

// What the child writes to the pipe's read end fd up to its first line break, the end of the
// stream or the bound, whichever comes first.
inline std::string firstLine(int fd, std::chrono::milliseconds bound) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + bound;
  while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace lanwo::testing
