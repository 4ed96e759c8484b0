// Child processes and pipes: the one place that starts programs (posix_spawn on Linux,
// CreateProcessW on Windows).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/files.h"

namespace lanwo::platform {

// An owned file descriptor, closed on destruction. Move-only. On Windows it is a C-runtime
// descriptor wrapping a HANDLE (_open_osfhandle; _get_osfhandle gives the handle back), closed
// with _close, which closes the handle.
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

// A pipe whose ends no child inherits unless spawn hands them over (close-on-exec on Linux,
// not inheritable on Windows): read end first.
Result<std::pair<Fd, Fd>> makePipe();

// What a child is started with. Texts are UTF-8 (on Windows turned into UTF-16).
//
// Windows: the arguments are joined into one command line quoted so that CommandLineToArgvW
// and the C runtime give them back unchanged (argv[0] may not hold a '"'); batch files
// (.bat, .cmd) are not started. The descriptors (stdin/stdout/stderr and fds) reach the child
// as its C runtime's inherited descriptors (STARTUPINFO's reserved block, the way the C
// runtime passes descriptors to its own children) and stdin/stdout/stderr also as its standard
// handles. The handles behind them are inherited with the same values (see
// inheritedHandleText); no other handle of this process is.
struct SpawnOptions {
  std::vector<std::string> argv;          // argv[0] is the program path (or a name found on PATH)
  std::vector<std::string> extraEnv;      // "NAME=value" added to (or replacing in) the inherited environment
                                          // (names compared case-insensitively on Windows)
  std::vector<std::pair<int, int>> fds;   // {parent fd, child fd}: the child sees parent fd at child fd
  std::string cwd;                        // empty: inherit
  bool newProcessGroup = true;            // the child leads its own group, so signal() reaches its children
                                          // (Windows: see Process)
  int stdinFd = -1;                       // -1: /dev/null (Windows: NUL)
  int stdoutFd = -1;                      // -1: inherit
  int stderrFd = -1;                      // -1: inherit
};

// A started child. Destruction kills the group (if still running) and reaps it, so no
// zombie is left behind. Move-only.
//
// Windows: every child runs in a job object of its own that ends all its processes when its
// last handle closes (the child's own children are in it too). So whatever ends this program,
// a crash or TerminateProcess included, ends the child and what it started; and destroying the
// Process ends what the child left running even after the child itself has ended. The job is
// what "the group" means here: signal() and terminate() reach the whole job when the child was
// started with newProcessGroup (it is then also a console process group of its own, which a
// Ctrl+Break can aim at), the child alone otherwise.
class Process {
 public:
  static Result<Process> spawn(const SpawnOptions& opts);
  Process() = default;
  ~Process();
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;

  int pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !reaped_; }
  // Sends sig to the child's process group (or the child alone without one). Windows has no
  // signals: SIGINT, SIGTERM and SIGBREAK ask the child politely to end (as terminate does),
  // any other number ends it (and the job) at once with exit code 128 + sig.
  void signal(int sig) const;
  // Ends the child (and its group) at once: SIGKILL, on either system.
  void kill() const;
  // Reaps without blocking; true when the child has ended (status in exitCode()).
  bool tryWait();
  // Blocks until the child ends; its exit code (128+signal when killed; on Windows the code
  // the process ended with, 137 when ended by signal()/kill()/terminate()).
  int wait();
  // Waits until the child ends or the time point passes; true when ended.
  bool waitUntil(Clock::time_point t);
  // SIGTERM to the group, SIGKILL after grace, then reaped. Windows: the polite ask is a
  // Ctrl+Break to the child's console process group (when it has one and shares this
  // program's console) and WM_CLOSE to the top-level windows of the job's processes; after
  // grace the job is ended.
  void terminate(Duration grace);
  int exitCode() const { return code_; }

 private:
  int pid_ = -1;
  bool group_ = false;
  bool reaped_ = false;
  int code_ = -1;
  void* handle_ = nullptr;  // Windows: the process handle (unused on Linux)
  void* job_ = nullptr;     // Windows: its job object (unused on Linux)
};

// How a child started with parentFd in SpawnOptions::fds can name that pipe by itself: on
// Windows the decimal value of the handle behind parentFd, which the child inherits with the
// same value (Chromium takes its DevTools pipes as
// "--remote-debugging-io-pipes=<read handle>,<write handle>"); empty on Linux, where the child
// finds it at its child fd number.
std::string inheritedHandleText(int parentFd);

// Runs a program to its end, collecting standard output and standard error together. Each
// chunk read is also handed to onOutput when given. A done context kills the program.
// Windows: once the program has ended and the pipe holds nothing more, whatever it left
// running in its job is ended, so a leftover that holds the pipe open cannot stall the run.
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

// The full path of an executable found on PATH, or empty. A name with a folder in it is
// taken as it is. Windows: a name is looked for in this program's own folder first, then in
// PATH's folders; a name without one of PATHEXT's extensions (.COM, .EXE, ...) is tried with
// each of them in PATHEXT's order.
std::string findInPath(const std::string& name);

}  // namespace lanwo::platform
