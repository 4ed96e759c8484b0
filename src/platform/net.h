// Socket addresses, and the one socket call the HTTP server makes on a connection itself (the
// rest of the networking is libmicrohttpd's and libcurl's). net_<system>.cc implements it.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

struct sockaddr;

namespace lanwo::platform {

// The address of an IPv4 or IPv6 socket address as text ("127.0.0.1", "::1"); empty for
// none or another family.
std::string addressText(const sockaddr* sa);
// The same with its port: "127.0.0.1:5000", "[::1]:5000" as getnameinfo gives host and port,
// joined by ":"; empty when it cannot be read.
std::string addressPortText(const sockaddr* sa);

// An IPv4 socket address to listen on, kept in storage of its own.
class ListenAddress {
 public:
  // host is a dotted IPv4 address ("localhost" is 127.0.0.1); anything else fails.
  static Result<ListenAddress> ipv4(const std::string& host, int port);
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(storage_); }

 private:
  alignas(8) unsigned char storage_[16] = {};  // a sockaddr_in on both systems
};

// Shuts a connected socket down in both directions without closing it (its owner closes it).
void shutdownSocket(std::intptr_t socket);

}  // namespace lanwo::platform
