#include "http/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/json.h"

namespace lanwo::http {

struct Server::Impl {
  MHD_Daemon* daemon = nullptr;
  Handler handler;
  size_t maxBody = 0;
  std::string cert, key;
  std::mutex mu;  // guards daemon during stop
};

namespace {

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

void requestCompleted(void* /*cls*/, struct MHD_Connection* /*c*/, void** conCls,
                      enum MHD_RequestTerminationCode /*toe*/) {
  delete static_cast<ConnState*>(*conCls);
  *conCls = nullptr;
}

MHD_Result collectHeader(void* cls, enum MHD_ValueKind /*kind*/, const char* key, const char* value) {
  static_cast<Headers*>(cls)->add(key ? key : "", value ? value : "");
  return MHD_YES;
}

MHD_Result queue(MHD_Connection* c, Response&& r, bool head) {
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
    if (!mr) close(r.fd);
  } else {
    mr = MHD_create_response_from_buffer(r.body.size(), r.body.data(), MHD_RESPMEM_MUST_COPY);
  }
  (void)head;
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
    st->req.method = method ? method : "";
    MHD_get_connection_values(c, MHD_HEADER_KIND, collectHeader, &st->req.headers);
    const char* cl = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (cl) {
      unsigned long long n = strtoull(cl, nullptr, 10);
      if (n > impl->maxBody) return queue(c, errorJSON(413, "请求体过大"), false);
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
  if (st->tooLarge) return queue(c, errorJSON(413, "请求体过大"), false);

  Request& req = st->req;
  auto q = req.target.find('?');
  std::string rawPath = req.target.substr(0, q);
  if (q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
  if (!unescape(rawPath, req.path, false)) req.path = rawPath;
  // A NUL would end the name at the file system while every check saw the whole of it.
  if (req.path.find('\0') != std::string::npos) return queue(c, errorJSON(400, "请求路径无效"), false);
  const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (ci && ci->client_addr) {
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    socklen_t len = ci->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (getnameinfo(ci->client_addr, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) == 0)
      req.remoteAddr = std::string(host) + ":" + serv;
  }
  Response resp;
  try {
    resp = impl->handler(req);
  } catch (const std::exception& e) {
    resp = errorJSON(500, std::string("内部错误: ") + e.what());
  } catch (...) {
    resp = errorJSON(500, "内部错误");
  }
  return queue(c, std::move(resp), req.method == "HEAD");
}

}  // namespace

Result<std::unique_ptr<Server>> Server::create(const ServerOptions& opts, Handler handler) {
  std::unique_ptr<Server> s(new Server());
  s->impl_ = std::make_unique<Impl>();
  s->impl_->handler = std::move(handler);
  s->impl_->maxBody = opts.maxBody;
  s->impl_->cert = opts.tlsCertPem;
  s->impl_->key = opts.tlsKeyPem;
  s->host_ = opts.host.empty() ? "127.0.0.1" : opts.host;

  sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(opts.port));
  std::string host = s->host_ == "localhost" ? "127.0.0.1" : s->host_;
  if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1)
    return Err(fmt::format("listen tcp {}:{}: 不支持的监听地址", s->host_, opts.port));

  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
  bool tls = !opts.tlsCertPem.empty() && !opts.tlsKeyPem.empty();
  if (tls) flags |= MHD_USE_TLS;
  MHD_Daemon* d;
  if (tls) {
    d = MHD_start_daemon(flags, 0, nullptr, nullptr, access, s->impl_.get(), MHD_OPTION_SOCK_ADDR, &sa,
                         MHD_OPTION_URI_LOG_CALLBACK, uriLogger, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
                         requestCompleted, nullptr, MHD_OPTION_CONNECTION_TIMEOUT, 600u,
                         MHD_OPTION_HTTPS_MEM_KEY, s->impl_->key.c_str(), MHD_OPTION_HTTPS_MEM_CERT,
                         s->impl_->cert.c_str(), MHD_OPTION_END);
  } else {
    d = MHD_start_daemon(flags, 0, nullptr, nullptr, access, s->impl_.get(), MHD_OPTION_SOCK_ADDR, &sa,
                         MHD_OPTION_URI_LOG_CALLBACK, uriLogger, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
                         requestCompleted, nullptr, MHD_OPTION_CONNECTION_TIMEOUT, 600u, MHD_OPTION_END);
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
