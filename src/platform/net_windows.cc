/*
 * Turns Winsock addresses into text and back, and ends traffic on a connection whose handle stays
 * open.
 */
#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace lanwo::platform {

std::string addressText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (!sa) return "";
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  else if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  // For any other family nothing was written, so the zeroed buffer gives the empty text.
  return buf;
}

std::string addressPortText(const sockaddr* sa) {
  if (!sa || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)) return "";
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  int len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0) return "";
  return std::string(host) + ":" + serv;
}

Result<ListenAddress> ListenAddress::ipv4(const std::string& host, int port) {
  // The header sizes storage_ without Winsock's types; this stops the build if the memcpy below
  // could overrun it.
  static_assert(sizeof(sockaddr_in) <= sizeof(ListenAddress::storage_));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<u_short>(port));
  // inet_pton gives 1 only for a complete dotted address, so a host name other than "localhost"
  // fails without a lookup.
  if (inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &sa.sin_addr) != 1)
    return Err("not an IPv4 address: " + host);
  ListenAddress a;
  std::memcpy(a.storage_, &sa, sizeof sa);
  return a;
}

void shutdownSocket(std::intptr_t socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

}  // namespace lanwo::platform
