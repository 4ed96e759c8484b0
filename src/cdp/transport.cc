#include "cdp/transport.h"

#include <cstring>

namespace lanwo::cdp {

Result<std::unique_ptr<PipeTransport>> PipeTransport::create(platform::Fd readFd, platform::Fd writeFd,
                                                             OnMessage onMessage, OnClose onClose,
                                                             size_t maxMessage) {
  std::unique_ptr<PipeTransport> t(new PipeTransport());
  // Both threads wait inside the pipe's calls, where close() can always wake them.
  LW_TRY(t->io_, platform::PipeIO::create(std::move(readFd), std::move(writeFd)));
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
    io_->stop();
    if (onClose_) onClose_(reason);
  });
}

void PipeTransport::close() {
  std::lock_guard jl(joinMu_);
  shutdown("transport closed");
  bool detached = false;
  for (std::thread* t : {&reader_, &writer_}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();
      detached = true;
    } else {
      t->join();
    }
  }
  // Our pipe ends close here, so the browser sees the end of the stream; a thread that closed
  // from inside itself still returns through the (stopped) pipe, which then lives as long as
  // the transport.
  if (!detached) io_.reset();
}

void PipeTransport::readLoop() {
  std::string buf;
  size_t scanFrom = 0;  // bytes before this offset hold no NUL
  char chunk[65536];
  for (;;) {
    auto r = io_->read(chunk, sizeof chunk);
    if (!r) {
      if (!r.error().is<platform::PipeStopped>()) shutdown(r.error().message());
      return;  // stopped: close() asked us to
    }
    size_t n = *r;
    if (n == 0) {
      shutdown("end of stream");
      return;
    }
    buf.append(chunk, n);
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
  for (;;) {
    std::string msg;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stopWriter_ || !queue_.empty(); });
      if (stopWriter_) return;
      msg = std::move(queue_.front());
      queue_.pop_front();
    }
    if (auto st = io_->writeAll(msg); !st) {
      if (!st.error().is<platform::PipeStopped>()) shutdown(st.error().message());
      return;
    }
  }
}

}  // namespace lanwo::cdp
