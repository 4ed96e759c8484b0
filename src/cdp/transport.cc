#include "cdp/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace lanwo::cdp {

Result<std::unique_ptr<PipeTransport>> PipeTransport::create(platform::Fd readFd, platform::Fd writeFd,
                                                             OnMessage onMessage, OnClose onClose,
                                                             size_t maxMessage) {
  std::unique_ptr<PipeTransport> t(new PipeTransport());
  LW_TRY(auto wake, platform::makePipe());
  // The writer never blocks in write(): it polls, so close() can always stop it.
  int fl = fcntl(writeFd.get(), F_GETFL);
  if (fl < 0 || fcntl(writeFd.get(), F_SETFL, fl | O_NONBLOCK) < 0)
    return Err("pipe: " + platform::errnoText(errno));
  t->readFd_ = std::move(readFd);
  t->writeFd_ = std::move(writeFd);
  t->wakeRead_ = std::move(wake.first);
  t->wakeWrite_ = std::move(wake.second);
  t->onMessage_ = std::move(onMessage);
  t->onClose_ = std::move(onClose);
  t->maxMessage_ = maxMessage;
  t->reader_ = std::thread([p = t.get()] { p->readLoop(); });
  t->writer_ = std::thread([p = t.get()] { p->writeLoop(); });
  return t;
}

PipeTransport::~PipeTransport() { close(); }

bool PipeTransport::send(std::string message) {
  if (closed_.load()) return false;
  message.push_back('\0');
  {
    std::lock_guard lk(mu_);
    if (stopWriter_) return false;
    queue_.push_back(std::move(message));
  }
  cv_.notify_one();
  return true;
}

void PipeTransport::shutdown(const std::string& reason) {
  std::call_once(closeOnce_, [&] {
    closed_.store(true);
    {
      std::lock_guard lk(mu_);
      stopWriter_ = true;
      queue_.clear();
    }
    cv_.notify_all();
    // Wake both threads out of poll.
    char b = 1;
    ssize_t n;
    do {
      n = ::write(wakeWrite_.get(), &b, 1);
    } while (n < 0 && errno == EINTR);
    if (onClose_) onClose_(reason);
  });
}

void PipeTransport::close() {
  std::lock_guard jl(joinMu_);
  shutdown("transport closed");
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
    else reader_.join();
  }
  if (writer_.joinable()) {
    if (writer_.get_id() == std::this_thread::get_id()) writer_.detach();
    else writer_.join();
  }
  readFd_.reset();
  writeFd_.reset();
}

void PipeTransport::readLoop() {
  std::string buf;
  size_t scanFrom = 0;  // bytes before this offset hold no NUL
  char chunk[65536];
  for (;;) {
    struct pollfd pf[2] = {{readFd_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    int pr = ::poll(pf, 2, -1);
    if (pr < 0) {
      if (errno == EINTR) continue;
      shutdown(std::string("poll: ") + platform::errnoText(errno));
      return;
    }
    if (pf[1].revents) return;  // close() asked us to stop
    if (!pf[0].revents) continue;
    ssize_t n = ::read(readFd_.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      shutdown(std::string("read: ") + platform::errnoText(errno));
      return;
    }
    if (n == 0) {
      shutdown("end of stream");
      return;
    }
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (;;) {
      const void* z = std::memchr(buf.data() + scanFrom, '\0', buf.size() - scanFrom);
      if (!z) break;
      size_t pos = static_cast<const char*>(z) - buf.data();
      std::string msg = buf.substr(start, pos - start);
      start = pos + 1;
      scanFrom = start;
      if (closed_.load()) return;
      if (onMessage_) onMessage_(std::move(msg));
    }
    if (start > 0) {
      buf.erase(0, start);
      scanFrom -= start;
    }
    scanFrom = buf.size();
    if (buf.size() > maxMessage_) {
      shutdown("message too large");
      return;
    }
  }
}

void PipeTransport::writeLoop() {
  // A write to a pipe whose reader is gone raises SIGPIPE for the writing thread; keep it
  // blocked here and take the EPIPE result instead.
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
  for (;;) {
    std::string msg;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stopWriter_ || !queue_.empty(); });
      if (stopWriter_) return;
      msg = std::move(queue_.front());
      queue_.pop_front();
    }
    size_t off = 0;
    while (off < msg.size()) {
      ssize_t n = ::write(writeFd_.get(), msg.data() + off, msg.size() - off);
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        struct pollfd pf[2] = {{writeFd_.get(), POLLOUT, 0}, {wakeRead_.get(), POLLIN, 0}};
        int pr = ::poll(pf, 2, -1);
        if (pr < 0 && errno != EINTR) {
          shutdown(std::string("poll: ") + platform::errnoText(errno));
          return;
        }
        if (pr > 0 && pf[1].revents) return;
        continue;
      }
      int e = errno;
      if (e == EPIPE) {
        // Take the pending SIGPIPE off this thread.
        struct timespec zero {0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
      }
      shutdown(std::string("write: ") + platform::errnoText(e));
      return;
    }
  }
}

}  // namespace lanwo::cdp
