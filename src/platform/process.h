// Child processes and pipes: the one place that makes POSIX process calls.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/files.h"

namespace lanwo::platform {

// An owned file descriptor, closed on destruction. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A pipe with close-on-exec ends: read end first.
Result<std::pair<Fd, Fd>> makePipe();

struct SpawnOptions {
  std::vector<std::string> argv;          // argv[0] is the program path (or a name found on PATH)
  std::vector<std::string> extraEnv;      // "NAME=value" added to (or replacing in) the inherited environment
  std::vector<std::pair<int, int>> fds;   // {parent fd, child fd}: the child sees parent fd at child fd
  std::string cwd;                        // empty: inherit
  bool newProcessGroup = true;            // the child leads its own group, so kill() reaches its children
  int stdinFd = -1;                       // -1: /dev/null
  int stdoutFd = -1;                      // -1: inherit
  int stderrFd = -1;                      // -1: inherit
};

// A started child. Destruction kills the group (if still running) and reaps it, so no
// zombie is left behind. Move-only.
class Process {
 public:
  static Result<Process> spawn(const SpawnOptions& opts);
  Process() = default;
  ~Process();
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !reaped_; }
  // Sends sig to the child's process group (or the child alone without one).
  void signal(int sig) const;
  // Reaps without blocking; true when the child has ended (status in exitCode()).
  bool tryWait();
  // Blocks until the child ends; its exit code (128+signal when killed).
  int wait();
  // Waits until the child ends or the time point passes; true when ended.
  bool waitUntil(Clock::time_point t);
  // SIGTERM to the group, SIGKILL after grace, then reaped.
  void terminate(Duration grace);
  int exitCode() const { return code_; }

 private:
  pid_t pid_ = -1;
  bool group_ = false;
  bool reaped_ = false;
  int code_ = -1;
};

// Runs a program to its end, collecting standard output and standard error together. Each
// chunk read is also handed to onOutput when given. A done context kills the program.
struct RunResult {
  int exitCode = -1;
  std::string output;
};
Result<RunResult> run(const Ctx& ctx, const std::vector<std::string>& argv,
                      const std::function<void(std::string_view)>& onOutput = nullptr,
                      const std::string& cwd = "");

// Runs a program to its end with its standard output handed to onOut in blocks of at most
// outBlock bytes, on the calling thread, and its standard error collected (up to maxErr
// bytes). A done context ends the program and answers the context's error. readError tells
// why reading the output stopped before its end, if it did.
struct SplitRunResult {
  int exitCode = -1;
  std::string err;
  std::string readError;
};
Result<SplitRunResult> runSplit(const Ctx& ctx, const std::vector<std::string>& argv, size_t outBlock,
                                const std::function<void(std::string_view)>& onOut, size_t maxErr);

// The full path of an executable found on PATH, or empty.
std::string findInPath(const std::string& name);

}  // namespace lanwo::platform
