#include "http/server.h"

#include <microhttpd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "base/json.h"
#include "platform/net.h"
#include "platform/process.h"

namespace lanwo::http {

struct Server::Impl {
  MHD_Daemon* daemon = nullptr;
  Handler handler;
  size_t maxBody = 0;
  size_t maxConnections = 0;
  size_t maxPerClient = 0;
  std::string cert, key;
  std::mutex mu;  // guards daemon during stop

  // The open connections, for the limits of ServerOptions.
  struct Conn {
    MHD_socket fd = MHD_INVALID_SOCKET;
    std::string client;      // the peer's address without the port
    bool handling = false;   // a handler runs on it
    bool inRequest = false;  // a request has arrived and its answer is not yet sent
    bool closing = false;    // pushed out; the library closes it soon
    uint64_t since = 0;      // order of its last change of state
  };
  std::mutex connMu;
  std::unordered_map<MHD_Connection*, Conn> conns;  // guarded by connMu
  uint64_t seq = 0;                                 // guarded by connMu

  void admit(MHD_Connection* c, MHD_socket fd, std::string client);
  Conn* victim(MHD_Connection* except, const std::string& client, bool onlyClient,
               const std::unordered_map<std::string, size_t>& held);
  void mark(MHD_Connection* c, bool handling, bool inRequest);
};

// Runs on the library's listening thread for each accepted connection. A connection pushed
// out has its socket shut down, never closed, so that its own thread wakes, sees the end and
// lets the library close it. The library reports a connection closed (which erases it from
// conns under connMu) before it closes the socket, so every fd found in conns under connMu
// is still that connection's own.
void Server::Impl::admit(MHD_Connection* c, MHD_socket fd, std::string client) {
  std::lock_guard lk(connMu);
  Conn& nc = conns[c];
  nc.fd = fd;
  nc.client = std::move(client);
  nc.since = ++seq;
  std::unordered_map<std::string, size_t> held;  // connections per client, not counting closing ones
  size_t total = 0;
  for (const auto& [k, v] : conns) {
    if (v.closing) continue;
    ++total;
    ++held[v.client];
  }
  auto pushOut = [&](Conn* v) {
    v->closing = true;
    platform::shutdownSocket(v->fd);
    --total;
    --held[v->client];
  };
  bool refuse = false;
  if (held[nc.client] > maxPerClient) {
    if (Conn* v = victim(c, nc.client, true, held)) pushOut(v);
    else refuse = true;
  }
  if (!refuse && total > maxConnections) {
    if (Conn* v = victim(c, nc.client, false, held)) pushOut(v);
    else refuse = true;
  }
  if (refuse) pushOut(&nc);
}

// The connection to push out for a new connection (except) of client: never a busy one; of
// the client that holds most (client itself on a tie; only client with onlyClient), the one
// between requests before one in the middle of a request, and then the one idle longest.
// Caller holds connMu.
Server::Impl::Conn* Server::Impl::victim(MHD_Connection* except, const std::string& client, bool onlyClient,
                                         const std::unordered_map<std::string, size_t>& held) {
  Conn* best = nullptr;
  auto key = [&](const Conn& v) {
    size_t n = held.count(v.client) ? held.at(v.client) : 0;
    return std::tuple(SIZE_MAX - n, v.client != client, v.inRequest, v.since);
  };
  for (auto& [k, v] : conns) {
    if (k == except || v.closing || v.handling || (onlyClient && v.client != client)) continue;
    if (!best || key(v) < key(*best)) best = &v;
  }
  return best;
}

void Server::Impl::mark(MHD_Connection* c, bool handling, bool inRequest) {
  std::lock_guard lk(connMu);
  auto it = conns.find(c);
  if (it == conns.end()) return;
  it->second.handling = handling;
  it->second.inRequest = inRequest;
  it->second.since = ++seq;
}

namespace {

void notifyConnection(void* cls, struct MHD_Connection* c, void** /*socketContext*/,
                      enum MHD_ConnectionNotificationCode code) {
  auto* impl = static_cast<Server::Impl*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* fdInfo = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* addrInfo = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!fdInfo) return;
    impl->admit(c, fdInfo->connect_fd, platform::addressText(addrInfo ? addrInfo->client_addr : nullptr));
  } else {
    std::lock_guard lk(impl->connMu);
    impl->conns.erase(c);
  }
}

struct ConnState {
  Request req;
  bool tooLarge = false;
  bool started = false;
};

void* uriLogger(void* /*cls*/, const char* uri, struct MHD_Connection* /*c*/) {
  auto* st = new ConnState();
  st->req.target = uri ? uri : "";
  return st;
}

void requestCompleted(void* cls, struct MHD_Connection* c, void** conCls, enum MHD_RequestTerminationCode /*toe*/) {
  delete static_cast<ConnState*>(*conCls);
  *conCls = nullptr;
  static_cast<Server::Impl*>(cls)->mark(c, false, false);
}

MHD_Result collectHeader(void* cls, enum MHD_ValueKind /*kind*/, const char* key, const char* value) {
  static_cast<Headers*>(cls)->add(key ? key : "", value ? value : "");
  return MHD_YES;
}

// A HEAD request gets the same answer: the library sends its headers without the body.
MHD_Result queue(MHD_Connection* c, Response&& r) {
  MHD_Response* mr = nullptr;
  if (r.reader) {
    auto* rd = new std::function<long(uint64_t, char*, size_t)>(std::move(r.reader));
    mr = MHD_create_response_from_callback(
        r.length < 0 ? MHD_SIZE_UNKNOWN : static_cast<uint64_t>(r.length), 256 * 1024,
        [](void* cls, uint64_t pos, char* buf, size_t max) -> ssize_t {
          long n = (*static_cast<std::function<long(uint64_t, char*, size_t)>*>(cls))(pos, buf, max);
          if (n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
          if (n < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
          return n;
        },
        rd, [](void* cls) { delete static_cast<std::function<long(uint64_t, char*, size_t)>*>(cls); });
  } else if (r.fd >= 0) {
    mr = MHD_create_response_from_fd_at_offset64(r.fdLength, r.fd, r.fdOffset);
    if (!mr) platform::Fd(r.fd).reset();
  } else {
    // The library sends from the handler's own buffer, which it frees when the answer is
    // done: a large body is not copied once more.
    auto* body = new std::string(std::move(r.body));
    mr = MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(),
                                                                 [](void* cls) { delete static_cast<std::string*>(cls); },
                                                                 body);
    if (!mr) delete body;
  }
  if (!mr) return MHD_NO;
  for (const auto& [k, v] : r.headers.items()) MHD_add_response_header(mr, k.c_str(), v.c_str());
  MHD_Result res = MHD_queue_response(c, static_cast<unsigned>(r.status), mr);
  MHD_destroy_response(mr);
  return res;
}

Response errorJSON(int status, const std::string& msg) {
  Response r = Response::text(status, toJSON(Json{{"error", msg}}) + "\n", "application/json; charset=utf-8");
  r.headers.set("Cache-Control", "no-store");
  return r;
}

MHD_Result access(void* cls, struct MHD_Connection* c, const char* /*url*/, const char* method,
                  const char* /*version*/, const char* uploadData, size_t* uploadSize, void** conCls) {
  auto* impl = static_cast<Server::Impl*>(cls);
  auto* st = static_cast<ConnState*>(*conCls);
  if (!st) return MHD_NO;
  if (!st->started) {
    st->started = true;
    impl->mark(c, false, true);
    st->req.method = method ? method : "";
    MHD_get_connection_values(c, MHD_HEADER_KIND, collectHeader, &st->req.headers);
    const char* cl = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (cl) {
      unsigned long long n = strtoull(cl, nullptr, 10);
      if (n > impl->maxBody) return queue(c, errorJSON(413, "请求体过大"));
    }
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    if (!st->tooLarge) {
      if (st->req.body.size() + *uploadSize > impl->maxBody) {
        st->tooLarge = true;
        std::string().swap(st->req.body);
      } else {
        st->req.body.append(uploadData, *uploadSize);
      }
    }
    *uploadSize = 0;
    return MHD_YES;
  }
  if (st->tooLarge) return queue(c, errorJSON(413, "请求体过大"));

  Request& req = st->req;
  auto q = req.target.find('?');
  std::string rawPath = req.target.substr(0, q);
  if (q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
  if (!unescape(rawPath, req.path, false)) req.path = rawPath;
  // A NUL would end the name at the file system while every check saw the whole of it.
  if (req.path.find('\0') != std::string::npos) return queue(c, errorJSON(400, "请求路径无效"));
  const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (ci && ci->client_addr) req.remoteAddr = platform::addressPortText(ci->client_addr);
  Response resp;
  impl->mark(c, true, true);
  try {
    resp = impl->handler(req);
  } catch (const std::exception& e) {
    resp = errorJSON(500, std::string("内部错误: ") + e.what());
  } catch (...) {
    resp = errorJSON(500, "内部错误");
  }
  impl->mark(c, false, true);
  // The idle time-out cannot cut a long handler short: this connection's thread is inside the
  // handler and looks at no clock meanwhile, and queueing the answer counts as activity.
  return queue(c, std::move(resp));
}

}  // namespace

Result<std::unique_ptr<Server>> Server::create(const ServerOptions& opts, Handler handler) {
  std::unique_ptr<Server> s(new Server());
  s->impl_ = std::make_unique<Impl>();
  s->impl_->handler = std::move(handler);
  s->impl_->maxBody = opts.maxBody;
  s->impl_->maxConnections = std::max(1u, opts.maxConnections);
  s->impl_->maxPerClient = std::max(1u, opts.maxPerClient);
  s->impl_->cert = opts.tlsCertPem;
  s->impl_->key = opts.tlsKeyPem;
  s->host_ = opts.host.empty() ? "127.0.0.1" : opts.host;

  auto listenAddr = platform::ListenAddress::ipv4(s->host_, opts.port);
  if (!listenAddr) return Err(fmt::format("listen tcp {}:{}: 不支持的监听地址", s->host_, opts.port));
  const sockaddr* sa = listenAddr->get();

  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
  bool tls = !opts.tlsCertPem.empty() && !opts.tlsKeyPem.empty();
  if (tls) flags |= MHD_USE_TLS;
  // The library's own limits are a backstop only, since they refuse the new connection. Its
  // per-address limit is not used: on a loopback listener that is the user's own page as often
  // as anyone's. Its connection limit counts a pushed-out connection until the listening
  // thread has reaped that connection's thread, which can come after the next connections are
  // accepted, so a quick run of new connections leaves pushed-out ones behind it still
  // counted; the limit leaves room for many of those above maxConnections.
  size_t closingRoom = std::max<size_t>(s->impl_->maxConnections, 256);
  unsigned hardLimit = static_cast<unsigned>(std::min<size_t>(s->impl_->maxConnections + closingRoom, UINT_MAX));
  Impl* impl = s->impl_.get();
  MHD_Daemon* d;
  if (tls) {
    d = MHD_start_daemon(flags, 0, nullptr, nullptr, access, impl, MHD_OPTION_SOCK_ADDR, sa,
                         MHD_OPTION_URI_LOG_CALLBACK, uriLogger, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
                         requestCompleted, impl, MHD_OPTION_NOTIFY_CONNECTION, notifyConnection, impl,
                         MHD_OPTION_CONNECTION_TIMEOUT, opts.idleTimeoutSec, MHD_OPTION_CONNECTION_LIMIT, hardLimit,
                         MHD_OPTION_HTTPS_MEM_KEY, impl->key.c_str(), MHD_OPTION_HTTPS_MEM_CERT, impl->cert.c_str(),
                         MHD_OPTION_END);
  } else {
    d = MHD_start_daemon(flags, 0, nullptr, nullptr, access, impl, MHD_OPTION_SOCK_ADDR, sa,
                         MHD_OPTION_URI_LOG_CALLBACK, uriLogger, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
                         requestCompleted, impl, MHD_OPTION_NOTIFY_CONNECTION, notifyConnection, impl,
                         MHD_OPTION_CONNECTION_TIMEOUT, opts.idleTimeoutSec, MHD_OPTION_CONNECTION_LIMIT, hardLimit,
                         MHD_OPTION_END);
  }
  if (!d) return Err(fmt::format("listen tcp {}:{}: 无法监听（端口被占用或无权限）", s->host_, opts.port));
  s->impl_->daemon = d;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
  s->port_ = info ? info->port : opts.port;
  s->tls_ = tls;
  return s;
}

Server::~Server() { stop(); }

std::string Server::baseURL() const {
  return fmt::format("{}://{}:{}", tls_ ? "https" : "http", host_, port_);
}

void Server::stop() {
  if (!impl_) return;
  std::lock_guard lk(impl_->mu);
  if (impl_->daemon) {
    MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
  }
}

}  // namespace lanwo::http
