// The DevTools pipe transport: the browser started with --remote-debugging-pipe reads
// commands on its fd 3 and writes messages on its fd 4, each a JSON text ended by a NUL byte.
//
// One reader thread frames incoming bytes (scanning only the newly read bytes for the NUL,
// refusing a message larger than the cap) and hands each message to onMessage; one writer
// thread drains the send queue, so a browser that stops reading never blocks a caller. Any
// read or write error, end of stream or oversize message closes the transport; onClose runs
// exactly once, on the reader thread (or on the thread that calls close()).
//
// Thread-safety: send() and close() may be called from any thread. The callbacks must not
// call close() (they run on the thread close() would join); they may call send().
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "platform/pipe_io.h"
#include "platform/process.h"

namespace lanwo::cdp {

// Large enough for a full-page screenshot in base64; Chromium's own pipe end caps at 256 MiB.
constexpr size_t kMaxMessage = 256u << 20;

class PipeTransport {
 public:
  using OnMessage = std::function<void(std::string&& message)>;
  using OnClose = std::function<void(const std::string& reason)>;

  // readFd: our end of the browser's fd 4; writeFd: our end of the browser's fd 3.
  static Result<std::unique_ptr<PipeTransport>> create(platform::Fd readFd, platform::Fd writeFd,
                                                       OnMessage onMessage, OnClose onClose,
                                                       size_t maxMessage = kMaxMessage);
  ~PipeTransport();  // close()
  PipeTransport(const PipeTransport&) = delete;
  PipeTransport& operator=(const PipeTransport&) = delete;

  // Queues one message (the NUL is added here). False when the transport is closed.
  bool send(std::string message);
  // Stops both threads and closes both ends. Idempotent; must not run on the reader thread.
  void close();
  bool closed() const { return closed_.load(); }

 private:
  PipeTransport() = default;
  void readLoop();
  void writeLoop();
  // Marks closed and runs onClose once.
  void shutdown(const std::string& reason);

  std::unique_ptr<platform::PipeIO> io_;  // our ends of the browser's fds 4 and 3
  OnMessage onMessage_;
  OnClose onClose_;
  size_t maxMessage_ = kMaxMessage;
  std::atomic<bool> closed_{false};
  std::once_flag closeOnce_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;  // guarded by mu_
  bool stopWriter_ = false;        // guarded by mu_

  std::thread reader_, writer_;
  std::mutex joinMu_;              // serialises close()
};

}  // namespace lanwo::cdp
