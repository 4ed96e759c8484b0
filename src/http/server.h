// http::Server: the one HTTP server of the system (the product, the mock platform and the
// test servers), a thread per connection because some requests legitimately wait minutes.
//
// Request bodies are collected up to maxBody; a larger one is refused with 413 before it is
// read whole. A request path that decodes to a NUL byte is refused with 400 before any
// handler sees it. A handler that throws is answered with a JSON 500; nothing escapes.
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
