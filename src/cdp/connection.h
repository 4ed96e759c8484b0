// The DevTools connection over one pipe transport, and the flattened target sessions on it.
//
// Routing of every incoming message: by sessionId first (a message of an unknown or detached
// session is dropped unless it answers a pending call), then by id (the answer to a pending
// call), else as an event of that session. Pending calls live in one table keyed by id that
// remembers each call's method and session; an entry is removed from the table before its
// waiter is woken. Events are delivered on a dispatcher thread, never on the reader thread,
// so a listener that calls the browser cannot deadlock the connection.
//
// When the pipe closes (the browser exited, crashed, or its last window was closed) every
// pending call fails at once with "浏览器已关闭" (detail ConnectionClosed), done() becomes
// true and every session's context ends. When a target detaches, the pending calls of its
// session fail the same way (detail TargetClosed) and the session's context ends.
//
// Thread-safety: every member may be called from any thread, including from listeners.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "cdp/transport.h"

namespace lanwo::cdp {

// The browser answered a command with an error object.
struct ProtocolError : ErrorDetail {
  std::string method;
  int64_t code = 0;
  std::string message;
};
// The pipe to the browser is closed.
struct ConnectionClosed : ErrorDetail {};
// The session's target went away (tab closed, session detached).
struct TargetClosed : ErrorDetail {};

// "浏览器已关闭" with the given detail.
Error connectionClosedError();
Error targetClosedError();

class Session;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // An event of one session: method and params.
  using Listener = std::function<void(const std::string& method, const Json& params)>;

  // Takes over our ends of the two pipes (readFd: the browser's fd 4, writeFd: its fd 3).
  static Result<std::shared_ptr<Connection>> create(platform::Fd readFd, platform::Fd writeFd);
  ~Connection();  // close()
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one command ("" sessionId: the browser itself) and waits for its answer, the end of
  // ctx (its error; the entry is dropped), the end of the session, or the end of the pipe.
  Result<Json> call(const Ctx& ctx, const std::string& sessionId, const std::string& method,
                    Json params = Json::object());

  // Listens to the events of one session ("" for the browser's own events). Listeners run on
  // the dispatcher thread, one event at a time, in arrival order.
  uint64_t listen(const std::string& sessionId, Listener l);
  // After it returns the listener gets no new events (one already running may finish).
  void unlisten(uint64_t id);

  // Attaches to a target as a flattened session (Target.attachToTarget, flatten true).
  Result<std::shared_ptr<Session>> attach(const Ctx& ctx, const std::string& targetId);

  // Ended when the pipe closes.
  const Ctx& ctx() const { return ctx_; }
  bool closed() const { return ctx_->done(); }
  // True on the thread that runs the listeners.
  bool onDispatcherThread() const { return dispatcherId_ == std::this_thread::get_id(); }
  // Closes the pipe (the browser reads end of stream), fails every pending call and stops
  // the threads. Idempotent.
  void close();

 private:
  friend class Session;
  struct Waiter;
  struct Pending {
    std::string method;
    std::string sessionId;
    std::shared_ptr<Waiter> waiter;
  };
  struct Events;  // the dispatcher's queue and the listeners, shared with its thread

  Connection();
  void onMessage(std::string&& text);
  void onPipeClosed();
  // Fails and removes every pending call of one session ("" with all: every call).
  void failPending(const std::string* sessionId, const Error& e);
  void endSession(const std::string& sessionId);
  // Registers a session's context (ended by endSession or the end of the pipe).
  Ctx addSession(const std::string& sessionId);

  std::unique_ptr<PipeTransport> transport_;
  Ctx ctx_;
  CancelFn cancel_;

  std::mutex mu_;
  uint64_t nextId_ = 1;                                   // guarded by mu_
  std::map<uint64_t, Pending> pending_;                   // guarded by mu_
  std::map<std::string, std::pair<Ctx, CancelFn>> sessions_;  // guarded by mu_

  std::shared_ptr<Events> events_;
  std::thread dispatcher_;
  std::thread::id dispatcherId_;  // set at creation
  std::mutex closeMu_;  // serialises close()
};

// One flattened session with a target.
class Session {
 public:
  Session(std::shared_ptr<Connection> conn, std::string id, std::string targetId, Ctx ctx)
      : conn_(std::move(conn)), id_(std::move(id)), targetId_(std::move(targetId)), ctx_(std::move(ctx)) {}

  const std::string& id() const { return id_; }
  const std::string& targetId() const { return targetId_; }
  const std::shared_ptr<Connection>& connection() const { return conn_; }
  // Ended when the target detaches or the pipe closes.
  const Ctx& ctx() const { return ctx_; }

  Result<Json> call(const Ctx& ctx, const std::string& method, Json params = Json::object()) {
    return conn_->call(ctx, id_, method, std::move(params));
  }
  uint64_t listen(Connection::Listener l) { return conn_->listen(id_, std::move(l)); }
  void unlisten(uint64_t id) { conn_->unlisten(id); }
  // Waits for one event of this session; `arm` runs after the listener is in place (send the
  // command that causes the event there). The event's params, or ctx's / the session's end.
  Result<Json> waitEvent(const Ctx& ctx, const std::string& method,
                         const std::function<Status()>& arm = nullptr);
  // Detaches from the target (best effort, bounded) and ends the session. Idempotent.
  void detach();

 private:
  std::shared_ptr<Connection> conn_;
  std::string id_;
  std::string targetId_;
  Ctx ctx_;
};

}  // namespace lanwo::cdp
