// Serves the substitute console on 127.0.0.1 for the page's browser tests, which run as a
// separate (node) process and play the phone through a small control plane:
//   /__control/scan             scans the newest open QR code
//   /__control/confirm?account=N confirms it for the login's account N (default 0)
//   /__control/qr               the number of QR codes issued so far
//   /__control/situation?key=K&value=V  sets a situation of the console (redesign=classes, …)
// Prints "substitute console: http://127.0.0.1:PORT" once it listens, then serves until
// its standard input closes or it is terminated.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/substitute.h"
#include "http/server.h"

using namespace lanwo;

int main() {
  auto console = std::make_shared<testing::SubstituteConsole>();
  auto srv = http::Server::create({}, [console](const http::Request& r) {
    auto ok = [](bool b) { return http::Response::text(b ? 200 : 409, b ? "ok" : "refused"); };
    if (r.path == "/__control/scan") return ok(console->scan());
    if (r.path == "/__control/confirm") {
      std::string n = r.query("account");
      return ok(console->confirm(n.empty() ? 0 : static_cast<size_t>(std::strtoul(n.c_str(), nullptr, 10))));
    }
    if (r.path == "/__control/qr") return http::Response::text(200, std::to_string(console->qrIssued()));
    if (r.path == "/__control/situation") {
      console->setSituation(r.query("key"), r.query("value"));
      return ok(true);
    }
    if (auto answer = console->handle(r)) return std::move(*answer);
    return http::Response::text(404, "not found");
  });
  if (!srv) {
    std::fprintf(stderr, "substitute console: %s\n", srv.error().message().c_str());
    return 1;
  }
  std::printf("substitute console: %s\n", (*srv)->baseURL().c_str());
  std::fflush(stdout);
  char buf[256];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  (*srv)->stop();
  return 0;
}
