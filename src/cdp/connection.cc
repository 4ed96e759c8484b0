#include "cdp/connection.h"

#include <fmt/format.h>

#include <vector>

namespace lanwo::cdp {

Error connectionClosedError() { return Error::withDetail("浏览器已关闭", ConnectionClosed{}); }
Error targetClosedError() { return Error::withDetail("浏览器已关闭", TargetClosed{}); }

struct Connection::Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;                               // guarded by mu
  Result<Json> result = std::unexpected(Error());  // guarded by mu

  void finish(Result<Json> r) {
    {
      std::lock_guard lk(mu);
      if (done) return;
      done = true;
      result = std::move(r);
    }
    cv.notify_all();
  }
};

struct Connection::Events {
  struct Item {
    std::string sessionId, method;
    Json params;
  };
  struct Entry {
    std::string sessionId;
    std::shared_ptr<Listener> fn;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Item> queue;                // guarded by mu
  bool stop = false;                     // guarded by mu
  std::map<uint64_t, Entry> listeners;   // guarded by mu
  uint64_t nextListener = 1;             // guarded by mu

  void run() {
    for (;;) {
      Item it;
      std::vector<std::shared_ptr<Listener>> fns;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return stop || !queue.empty(); });
        if (stop) return;
        it = std::move(queue.front());
        queue.pop_front();
        for (auto& [id, e] : listeners)
          if (e.sessionId == it.sessionId) fns.push_back(e.fn);
      }
      for (auto& f : fns) {
        try {
          (*f)(it.method, it.params);
        } catch (...) {
          // A listener's failure is its own; the other listeners still get the event.
        }
      }
    }
  }
};

Connection::Connection() : events_(std::make_shared<Events>()) {
  auto [c, cancel] = Context::withCancel(Context::background());
  ctx_ = c;
  cancel_ = cancel;
}

Result<std::shared_ptr<Connection>> Connection::create(platform::Fd readFd, platform::Fd writeFd) {
  std::shared_ptr<Connection> c(new Connection());
  Connection* raw = c.get();
  c->dispatcher_ = std::thread([ev = c->events_] { ev->run(); });
  c->dispatcherId_ = c->dispatcher_.get_id();
  auto t = PipeTransport::create(
      std::move(readFd), std::move(writeFd), [raw](std::string&& m) { raw->onMessage(std::move(m)); },
      [raw](const std::string&) { raw->onPipeClosed(); });
  if (!t) {
    c->close();
    return std::unexpected(t.error());
  }
  c->transport_ = std::move(*t);
  return c;
}

Connection::~Connection() { close(); }

void Connection::close() {
  std::lock_guard cl(closeMu_);
  if (transport_) transport_->close();  // runs onPipeClosed once
  onPipeClosed();
  {
    std::lock_guard lk(events_->mu);
    events_->stop = true;
  }
  events_->cv.notify_all();
  if (dispatcher_.joinable()) {
    // A listener that closes the connection must not wait for itself; the thread owns its
    // share of the queue and ends after the listener returns.
    if (dispatcher_.get_id() == std::this_thread::get_id()) dispatcher_.detach();
    else dispatcher_.join();
  }
}

void Connection::onPipeClosed() {
  cancel_();  // closed() from here on; ends every session's context too
  failPending(nullptr, connectionClosedError());
}

void Connection::failPending(const std::string* sessionId, const Error& e) {
  std::vector<std::shared_ptr<Waiter>> hit;
  {
    std::lock_guard lk(mu_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (!sessionId || it->second.sessionId == *sessionId) {
        hit.push_back(std::move(it->second.waiter));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : hit) w->finish(std::unexpected(e));
}

Ctx Connection::addSession(const std::string& sessionId) {
  auto [c, cancel] = Context::withCancel(ctx_);
  std::lock_guard lk(mu_);
  sessions_[sessionId] = {c, cancel};
  return c;
}

void Connection::endSession(const std::string& sessionId) {
  CancelFn cancel;
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(sessionId);
    if (it != sessions_.end()) {
      cancel = it->second.second;
      sessions_.erase(it);
    }
  }
  // The session's context ends first: whoever the failed calls wake finds the page closed.
  if (cancel) cancel();
  failPending(&sessionId, targetClosedError());
}

Result<Json> Connection::call(const Ctx& ctx, const std::string& sessionId, const std::string& method,
                              Json params) {
  if (closed()) return std::unexpected(connectionClosedError());
  if (auto e = ctx->err()) return std::unexpected(*e);
  auto w = std::make_shared<Waiter>();
  uint64_t id;
  {
    std::lock_guard lk(mu_);
    if (!sessionId.empty() && !sessions_.count(sessionId)) return std::unexpected(targetClosedError());
    id = nextId_++;
    pending_[id] = Pending{method, sessionId, w};
  }
  Json msg = Json::object();
  msg["id"] = id;
  msg["method"] = method;
  msg["params"] = params.is_null() ? Json::object() : std::move(params);
  if (!sessionId.empty()) msg["sessionId"] = sessionId;
  std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto drop = [&] {
    std::lock_guard lk(mu_);
    pending_.erase(id);
  };
  if (!transport_ || !transport_->send(std::move(text))) {
    drop();
    return std::unexpected(connectionClosedError());
  }
  {
    OnDoneGuard g(ctx, [w] {
      std::lock_guard lk(w->mu);
      w->cv.notify_all();
    });
    std::unique_lock lk(w->mu);
    w->cv.wait(lk, [&] { return w->done || ctx->done(); });
    if (w->done) return std::move(w->result);
  }
  drop();
  // The answer may have arrived in between; the caller's end still wins.
  return std::unexpected(ctx->err().value_or(canceledError()));
}

void Connection::onMessage(std::string&& text) {
  Json m;
  try {
    m = Json::parse(text);
  } catch (...) {
    return;  // not JSON: nothing to route
  }
  if (!m.is_object()) return;
  std::string sid;
  if (auto it = m.find("sessionId"); it != m.end() && it->is_string()) sid = it->get<std::string>();
  if (auto it = m.find("id"); it != m.end() && it->is_number_integer()) {
    uint64_t id = it->get<uint64_t>();
    Pending p;
    {
      std::lock_guard lk(mu_);
      auto pit = pending_.find(id);
      if (pit == pending_.end()) return;  // abandoned by its caller
      p = std::move(pit->second);
      pending_.erase(pit);
    }
    if (auto e = m.find("error"); e != m.end() && e->is_object()) {
      ProtocolError pe;
      pe.method = p.method;
      if (auto c = e->find("code"); c != e->end() && c->is_number_integer()) pe.code = c->get<int64_t>();
      if (auto c = e->find("message"); c != e->end() && c->is_string()) pe.message = c->get<std::string>();
      std::string msgText = fmt::format("Protocol error ({}): {}", p.method, pe.message);
      if (auto d = e->find("data"); d != e->end() && d->is_string()) msgText += " " + d->get<std::string>();
      p.waiter->finish(std::unexpected(Error::withDetail(msgText, std::move(pe))));
    } else {
      auto r = m.find("result");
      p.waiter->finish(r != m.end() ? std::move(*r) : Json::object());
    }
    return;
  }
  auto mit = m.find("method");
  if (mit == m.end() || !mit->is_string()) return;
  std::string method = mit->get<std::string>();
  Json params = m.contains("params") ? std::move(m["params"]) : Json::object();
  if (!sid.empty()) {
    std::lock_guard lk(mu_);
    if (!sessions_.count(sid)) return;
  }
  if (sid.empty() && method == "Target.detachedFromTarget" && params.is_object()) {
    if (auto s = params.find("sessionId"); s != params.end() && s->is_string()) endSession(s->get<std::string>());
  }
  {
    std::lock_guard lk(events_->mu);
    events_->queue.push_back({sid, std::move(method), std::move(params)});
  }
  events_->cv.notify_one();
}

uint64_t Connection::listen(const std::string& sessionId, Listener l) {
  std::lock_guard lk(events_->mu);
  uint64_t id = events_->nextListener++;
  events_->listeners[id] = {sessionId, std::make_shared<Listener>(std::move(l))};
  return id;
}

void Connection::unlisten(uint64_t id) {
  std::lock_guard lk(events_->mu);
  events_->listeners.erase(id);
}

Result<std::shared_ptr<Session>> Connection::attach(const Ctx& ctx, const std::string& targetId) {
  LW_TRY(Json r, call(ctx, "", "Target.attachToTarget", Json{{"targetId", targetId}, {"flatten", true}}));
  std::string sid = r.value("sessionId", "");
  if (sid.empty()) return Err("Target.attachToTarget: 没有返回 sessionId");
  Ctx sctx = addSession(sid);
  return std::make_shared<Session>(shared_from_this(), sid, targetId, sctx);
}

Result<Json> Session::waitEvent(const Ctx& ctx, const std::string& method, const std::function<Status()>& arm) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool got = false;
    Json params;
  };
  auto st = std::make_shared<State>();
  uint64_t lid = listen([st, method](const std::string& m, const Json& p) {
    if (m != method) return;
    std::lock_guard lk(st->mu);
    if (st->got) return;
    st->got = true;
    st->params = p;
    st->cv.notify_all();
  });
  struct Unlisten {
    Session* s;
    uint64_t id;
    ~Unlisten() { s->unlisten(id); }
  } un{this, lid};
  if (arm) LW_CHECK(arm());
  auto wake = [st] {
    std::lock_guard lk(st->mu);
    st->cv.notify_all();
  };
  OnDoneGuard g1(ctx, wake);
  OnDoneGuard g2(ctx_, wake);
  std::unique_lock lk(st->mu);
  st->cv.wait(lk, [&] { return st->got || ctx->done() || ctx_->done(); });
  if (st->got) return st->params;
  if (auto e = ctx->err()) return std::unexpected(*e);
  return std::unexpected(conn_->closed() ? connectionClosedError() : targetClosedError());
}

void Session::detach() {
  if (!ctx_->done() && !conn_->closed()) {
    auto [c, cancel] = Context::withTimeout(conn_->ctx(), std::chrono::seconds(5));
    // Unanswered, the browser drops the session with its target; ours is forgotten below either way.
    (void)conn_->call(c, "", "Target.detachFromTarget", Json{{"sessionId", id_}});
    cancel();
  }
  conn_->endSession(id_);
}

}  // namespace lanwo::cdp
