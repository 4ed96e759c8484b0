#include "platform/pipe_io.h"

#include <windows.h>
#include <io.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/files.h"

namespace lanwo::platform {

// Anonymous pipes on Windows take no overlapped I/O, so reads and writes block in the system;
// stop() wakes a blocked call with CancelSynchronousIo on the calling thread. A cancel that
// comes just before the thread enters the call finds nothing to cancel, so stop() repeats it
// until the thread has left the call.
struct PipeIO::Impl {
  Fd readFd, writeFd;
  std::atomic<bool> stopped{false};
  std::mutex mu;
  std::condition_variable left;  // a thread left its call
  HANDLE reading = nullptr;      // guarded by mu: the thread inside ReadFile, if any
  HANDLE writing = nullptr;      // guarded by mu: the thread inside WriteFile, if any

  // Marks the calling thread as inside a call; false when stopped already.
  bool enter(HANDLE Impl::*slot) {
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    std::lock_guard lk(mu);
    if (stopped.load()) {
      if (self) CloseHandle(self);
      return false;
    }
    this->*slot = self;
    return true;
  }
  void leave(HANDLE Impl::*slot) {
    std::lock_guard lk(mu);
    if (this->*slot) CloseHandle(this->*slot);
    this->*slot = nullptr;
    left.notify_all();
  }
};

namespace {

Error stoppedError() { return Error::withDetail("pipe stopped", PipeStopped{}); }

std::string lastErrorText(const char* op) {
  DWORD e = GetLastError();
  wchar_t* msg = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e,
                 MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string text = std::string(op) + ": error " + std::to_string(e);
  if (msg) {
    int n = WideCharToMultiByte(CP_UTF8, 0, msg, -1, nullptr, 0, nullptr, nullptr);
    if (n > 1) {
      std::string s(static_cast<size_t>(n - 1), '\0');
      WideCharToMultiByte(CP_UTF8, 0, msg, -1, s.data(), n, nullptr, nullptr);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
      text = std::string(op) + ": " + s;
    }
    LocalFree(msg);
  }
  return text;
}

}  // namespace

PipeIO::PipeIO(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeIO::~PipeIO() { stop(); }

Result<std::unique_ptr<PipeIO>> PipeIO::create(Fd readEnd, Fd writeEnd) {
  auto impl = std::make_unique<Impl>();
  impl->readFd = std::move(readEnd);
  impl->writeFd = std::move(writeEnd);
  return std::unique_ptr<PipeIO>(new PipeIO(std::move(impl)));
}

Result<size_t> PipeIO::read(char* buf, size_t n) {
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(impl_->readFd.get()));
  if (h == INVALID_HANDLE_VALUE) return Err("read: not an open pipe");
  if (!impl_->enter(&Impl::reading)) return Err(stoppedError());
  DWORD got = 0;
  BOOL ok = ReadFile(h, buf, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &got, nullptr);
  DWORD e = ok ? 0 : GetLastError();
  impl_->leave(&Impl::reading);
  if (impl_->stopped.load()) return Err(stoppedError());
  if (ok) return static_cast<size_t>(got);
  if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return size_t{0};  // the writer closed its end
  SetLastError(e);
  return Err(lastErrorText("read"));
}

Status PipeIO::writeAll(std::string_view data) {
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(impl_->writeFd.get()));
  if (h == INVALID_HANDLE_VALUE) return Err("write: not an open pipe");
  size_t off = 0;
  while (off < data.size()) {
    if (!impl_->enter(&Impl::writing)) return Err(stoppedError());
    DWORD put = 0;
    BOOL ok = WriteFile(h, data.data() + off, static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30)), &put,
                        nullptr);
    DWORD e = ok ? 0 : GetLastError();
    impl_->leave(&Impl::writing);
    if (impl_->stopped.load()) return Err(stoppedError());
    if (!ok) {
      SetLastError(e);
      return Err(lastErrorText("write"));
    }
    off += put;
  }
  return Ok();
}

void PipeIO::stop() {
  std::unique_lock lk(impl_->mu);
  impl_->stopped.store(true);
  while (impl_->reading || impl_->writing) {
    if (impl_->reading) CancelSynchronousIo(impl_->reading);
    if (impl_->writing) CancelSynchronousIo(impl_->writing);
    impl_->left.wait_for(lk, std::chrono::milliseconds(20));
  }
}

}  // namespace lanwo::platform
