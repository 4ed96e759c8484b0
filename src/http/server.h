// http::Server: the one HTTP server of the system (the product, the mock platform and the
// test servers), a thread per connection because some requests legitimately wait minutes.
//
// Request bodies are collected up to maxBody; a larger one is refused with 413 before it is
// read whole. A request path that decodes to a NUL byte is refused with 400 before any
// handler sees it. A handler that throws is answered with a JSON 500; nothing escapes.
//
// Connections are bounded so that clients holding sockets open cannot lock others out. A
// connection is busy while a handler runs on it, and idle otherwise (between requests, while
// a request is still arriving, while an answer is being sent). An idle connection whose
// socket sees no traffic for idleTimeoutSec is closed; a busy one never times out, however
// long its handler takes. A new connection that takes its client (an IP address) above
// maxPerClient pushes out one of that client's connections; one that takes all clients
// together above maxConnections pushes out one of the client holding most (its own client on
// a tie). Of those, a connection between requests goes before one in the middle of a
// request, and then the one idle longest; busy connections are never pushed out, and when
// only busy ones are left the new connection is closed instead. A pushed-out connection takes
// a moment to close; up to max(maxConnections, 256) of those may be closing at once before a
// new connection is refused regardless.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "http/message.h"

namespace lanwo::http {

struct ServerOptions {
  std::string host = "127.0.0.1";  // listen address (IPv4 literal or "localhost")
  int port = 0;                    // 0: a free port chosen by the system
  std::string tlsCertPem;          // both set: HTTPS
  std::string tlsKeyPem;
  size_t maxBody = 64u << 20;
  unsigned idleTimeoutSec = 30;  // 0: idle connections stay open
  unsigned maxConnections = 256;
  unsigned maxPerClient = 64;
};

class Server {
 public:
  static Result<std::unique_ptr<Server>> create(const ServerOptions& opts, Handler handler);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (https with TLS).
  std::string baseURL() const;
  // Stops listening and waits for running requests to end. Idempotent.
  void stop();

  struct Impl;

 private:
  Server() = default;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::string host_;
  bool tls_ = false;
};

}  // namespace lanwo::http
