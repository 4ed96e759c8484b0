// The parts of the process module built on its system calls: the same on every system.
#include "platform/process.h"

#include <algorithm>
#include <thread>

#include "platform/pipe_io.h"

namespace lanwo::platform {

Result<SplitRunResult> runSplit(const Ctx& ctx, const std::vector<std::string>& argv, size_t outBlock,
                                const std::function<void(std::string_view)>& onOut, size_t maxErr) {
  LW_TRY(auto outPipe, makePipe());
  LW_TRY(auto errPipe, makePipe());
  SpawnOptions so;
  so.argv = argv;
  so.stdoutFd = outPipe.second.get();
  so.stderrFd = errPipe.second.get();
  LW_TRY(Process proc, Process::spawn(so));
  outPipe.second.reset();
  errPipe.second.reset();
  LW_TRY(auto outIO, PipeIO::create(std::move(outPipe.first), Fd()));
  LW_TRY(auto errIO, PipeIO::create(std::move(errPipe.first), Fd()));

  SplitRunResult r;
  // Standard error on a thread of its own, so that neither stream can fill up and stall the
  // program while the other is read.
  std::thread errReader([&] {
    char buf[4096];
    for (;;) {
      auto n = errIO->read(buf, sizeof buf);
      if (!n || *n == 0) return;
      if (r.err.size() < maxErr) r.err.append(buf, std::min(*n, maxErr - r.err.size()));
    }
  });
  struct Join {
    std::thread& t;
    PipeIO& io;
    ~Join() {
      if (t.joinable()) {
        io.stop();
        t.join();
      }
    }
  } joinErr{errReader, *errIO};

  {
    OnDoneGuard wake(ctx, [&] {
      outIO->stop();
      errIO->stop();
    });
    std::vector<char> buf(std::max<size_t>(outBlock, 1));
    for (;;) {
      auto n = outIO->read(buf.data(), buf.size());
      if (!n) {
        if (!n.error().is<PipeStopped>()) r.readError = n.error().message();
        break;
      }
      if (*n == 0) break;
      if (onOut) onOut(std::string_view(buf.data(), *n));
    }
  }
  // Standard output has ended; the program may still run a while (or close its output early).
  for (;;) {
    if (ctx->done()) {
      proc.terminate(std::chrono::milliseconds(500));
      return std::unexpected(*ctx->err());
    }
    if (proc.waitUntil(Clock::now() + std::chrono::milliseconds(100))) break;
  }
  r.exitCode = proc.exitCode();
  errReader.join();  // the program's end ends its standard error
  return r;
}

}  // namespace lanwo::platform
