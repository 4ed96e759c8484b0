#include "platform/open.h"

#include <thread>

#include "platform/process.h"

namespace lanwo::platform {

Status openURL(const std::string& address) {
  SpawnOptions o;
  // "--" is not understood by xdg-open; an address starting with "-" is made a path instead.
  o.argv = {"xdg-open", !address.empty() && address[0] == '-' ? "./" + address : address};
  auto p = Process::spawn(o);
  if (!p) return Err(p.error());
  // The handler may live long after xdg-open itself ends; only xdg-open is waited for, on a
  // thread of its own, so no zombie is left.
  std::thread([proc = std::move(*p)]() mutable { proc.wait(); }).detach();
  return Ok();
}

}  // namespace lanwo::platform
