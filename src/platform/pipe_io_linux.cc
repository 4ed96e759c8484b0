#include "platform/pipe_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace lanwo::platform {

// Both ends are polled together with a wake pipe that stop() writes to; the write end is
// non-blocking so a write never waits where stop() cannot reach it.
struct PipeIO::Impl {
  Fd readFd, writeFd;
  Fd wakeRead, wakeWrite;
  std::atomic<bool> stopped{false};
};

namespace {

Error stoppedError() { return Error::withDetail("pipe stopped", PipeStopped{}); }

}  // namespace

PipeIO::PipeIO(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeIO::~PipeIO() = default;

Result<std::unique_ptr<PipeIO>> PipeIO::create(Fd readEnd, Fd writeEnd) {
  auto impl = std::make_unique<Impl>();
  LW_TRY(auto wake, makePipe());
  if (writeEnd) {
    int fl = fcntl(writeEnd.get(), F_GETFL);
    if (fl < 0 || fcntl(writeEnd.get(), F_SETFL, fl | O_NONBLOCK) < 0) return Err("pipe: " + errnoText(errno));
  }
  impl->readFd = std::move(readEnd);
  impl->writeFd = std::move(writeEnd);
  impl->wakeRead = std::move(wake.first);
  impl->wakeWrite = std::move(wake.second);
  return std::unique_ptr<PipeIO>(new PipeIO(std::move(impl)));
}

Result<size_t> PipeIO::read(char* buf, size_t n) {
  for (;;) {
    if (impl_->stopped.load()) return Err(stoppedError());
    struct pollfd pf[2] = {{impl_->readFd.get(), POLLIN, 0}, {impl_->wakeRead.get(), POLLIN, 0}};
    int pr = ::poll(pf, 2, -1);
    if (pr < 0) {
      if (errno == EINTR) continue;
      return Err(std::string("poll: ") + errnoText(errno));
    }
    if (pf[1].revents) return Err(stoppedError());
    if (!pf[0].revents) continue;
    ssize_t r = ::read(impl_->readFd.get(), buf, n);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Err(std::string("read: ") + errnoText(errno));
    }
    return static_cast<size_t>(r);
  }
}

Status PipeIO::writeAll(std::string_view data) {
  // A write to a pipe whose reader is gone raises SIGPIPE for the writing thread; keep it
  // blocked here and take the EPIPE result instead.
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  struct Restore {
    sigset_t* old;
    ~Restore() { pthread_sigmask(SIG_SETMASK, old, nullptr); }
  } restore{&old};
  size_t off = 0;
  while (off < data.size()) {
    if (impl_->stopped.load()) return Err(stoppedError());
    ssize_t n = ::write(impl_->writeFd.get(), data.data() + off, data.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      struct pollfd pf[2] = {{impl_->writeFd.get(), POLLOUT, 0}, {impl_->wakeRead.get(), POLLIN, 0}};
      int pr = ::poll(pf, 2, -1);
      if (pr < 0 && errno != EINTR) return Err(std::string("poll: ") + errnoText(errno));
      if (pr > 0 && pf[1].revents) return Err(stoppedError());
      continue;
    }
    int e = errno;
    if (e == EPIPE) {
      // Take the pending SIGPIPE off this thread.
      struct timespec zero {0, 0};
      sigtimedwait(&pipeSet, nullptr, &zero);
    }
    return Err(std::string("write: ") + errnoText(e));
  }
  return Ok();
}

void PipeIO::stop() {
  if (impl_->stopped.exchange(true)) return;
  char b = 1;
  ssize_t n;
  do n = ::write(impl_->wakeWrite.get(), &b, 1);
  while (n < 0 && errno == EINTR);
}

}  // namespace lanwo::platform
