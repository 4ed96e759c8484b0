/*
 * Starts child processes on Linux, signals and reaps them, and captures the output of a command
 * run to its end. spawn resolves the program through findInPath, sets up descriptors, signal state
 * and environment, and gives back a Process holding the child's pid. tryWait and wait collect the
 * exit status and record it in reaped_ and code_, which the signalling and terminating code goes
 * by. run ties these together: a pipe from makePipe, spawn, a read loop until end of file, then
 * wait.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "platform/proc_linux.h"

extern char** environ;

namespace lanwo::platform {

namespace {
// How long terminate() waits for the killed members of a group to be gone.
constexpr auto kGroupEndWait = std::chrono::seconds(5);
}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// The read end comes first, the write end second. Both are close-on-exec, so a child gets one only
// where spawn dup2s it onto a target number.
Result<std::pair<Fd, Fd>> makePipe() {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return Err("pipe: " + errnoText(errno));
  return std::make_pair(Fd(p[0]), Fd(p[1]));
}

std::string findInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The bound is inclusive so that an empty last entry counts: with PATH "/bin:" the second pass
  // starts at 5, the size, and yields "", searched as the current folder.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + name;
    struct stat st {};
    // Directories can pass the X_OK check too, hence the regular-file test.
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
    start = end + 1;
  }
  return "";
}

Result<Process> Process::spawn(const SpawnOptions& o) {
  if (o.argv.empty()) return Err("spawn: empty command");
  std::string prog = findInPath(o.argv[0]);
  if (prog.empty()) return Err(fmt::format("exec: \"{}\": executable file not found", o.argv[0]));

  // Move every source fd out of the way of the target numbers first, so a dup2 to 3 never
  // clobbers a source that happens to be 4.
  std::vector<Fd> temps;
  std::vector<std::pair<int, int>> maps;
  for (auto [src, dst] : o.fds) {
    int t = fcntl(src, F_DUPFD_CLOEXEC, 64);
    if (t < 0) return Err("spawn: dup: " + errnoText(errno));
    temps.emplace_back(t);
    maps.emplace_back(t, dst);
  }
  Fd devnull;
  if (o.stdinFd < 0) {
    devnull = Fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devnull) return Err("spawn: open /dev/null: " + errnoText(errno));
  }

  // Every set-up call is checked: a failed one would start the child with the wrong
  // descriptors or signal state.
  posix_spawn_file_actions_t fa;
  // The posix_spawn calls return the error number instead of setting errno, so rc is what goes to
  // errnoText.
  if (int rc = posix_spawn_file_actions_init(&fa); rc != 0) return Err("spawn: file actions: " + errnoText(rc));
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return Err("spawn: attributes: " + errnoText(rc));
  }
  struct Cleanup {
    posix_spawn_file_actions_t* fa;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(fa);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&fa, &attr};
  // The dup2 targets stay open across the exec, while the close-on-exec copies in temps and the
  // /dev/null descriptor do not.
  int rc = posix_spawn_file_actions_adddup2(&fa, o.stdinFd >= 0 ? o.stdinFd : devnull.get(), 0);
  if (rc == 0 && o.stdoutFd >= 0) rc = posix_spawn_file_actions_adddup2(&fa, o.stdoutFd, 1);
  if (rc == 0 && o.stderrFd >= 0) rc = posix_spawn_file_actions_adddup2(&fa, o.stderrFd, 2);
  for (auto [src, dst] : maps)
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa, src, dst);
  if (rc == 0 && !o.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
  if (rc != 0) return Err("spawn: file actions: " + errnoText(rc));

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (o.newProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child lead a new group whose id is its own pid; kill(-pid_) in signal and
    // terminate relies on that.
    rc = posix_spawnattr_setpgroup(&attr, 0);
  }
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
  // Blocked and ignored signals carry over an exec, so without the empty mask and these defaults a
  // child could start out deaf to SIGTERM.
  sigset_t none, defs;
  sigemptyset(&none);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defs);
  sigaddset(&defs, SIGPIPE);
  sigaddset(&defs, SIGINT);
  sigaddset(&defs, SIGTERM);
  sigaddset(&defs, SIGCHLD);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defs);
  if (rc != 0) return Err("spawn: attributes: " + errnoText(rc));

  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; e++) {
    std::string kv = *e;
    bool replaced = false;
    for (const auto& x : o.extraEnv) {
      auto eq = x.find('=');
      // The name is compared with its '=': for "PATH=/x" eq is 4 and five characters must match,
      // so an inherited "PATHS=1" is kept.
      if (kv.compare(0, eq + 1, x, 0, eq + 1) == 0) replaced = true;
    }
    if (!replaced) envStore.push_back(kv);
  }
  for (const auto& x : o.extraEnv) envStore.push_back(x);
  // These hold pointers into the strings of envStore and argvStore, so neither may grow or change
  // before posix_spawn returns.
  std::vector<char*> envp, argvp;
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvStore = o.argv;
  for (auto& s : argvStore) argvp.push_back(s.data());
  argvp.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, prog.c_str(), &fa, &attr, argvp.data(), envp.data());
  if (rc != 0) return Err(fmt::format("fork/exec {}: {}", prog, errnoText(rc)));
  Process p;
  p.pid_ = pid;
  p.group_ = o.newProcessGroup;
  return p;
}

Process::~Process() {
  if (running()) terminate(std::chrono::milliseconds(0));
}

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), group_(o.group_), reaped_(o.reaped_), code_(o.code_) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    if (running()) terminate(std::chrono::milliseconds(0));
    // The source is left with pid -1, which makes its signal, wait and terminate do nothing.
    pid_ = std::exchange(o.pid_, -1);
    group_ = o.group_;
    reaped_ = o.reaped_;
    code_ = o.code_;
  }
  return *this;
}

void Process::signal(int sig) const {
  if (pid_ <= 0) return;
  if (group_) ::kill(-pid_, sig);
  // Once the child is reaped the kernel may reuse its pid, so only the group, whose members can
  // outlive the child, is still signalled.
  if (!reaped_) ::kill(pid_, sig);
}

void Process::kill() const { signal(SIGKILL); }

std::string inheritedHandleText(int) { return ""; }

namespace {
// Follows the shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 137.
int decodeStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}
}  // namespace

bool Process::tryWait() {
  if (pid_ <= 0) return true;
  if (reaped_) return true;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    code_ = decodeStatus(st);
    return true;
  }
  // There is no child left to collect, so its status is unknown: code_ keeps its value and polling
  // stops.
  if (r < 0 && errno == ECHILD) {
    reaped_ = true;
    return true;
  }
  return false;
}

int Process::wait() {
  if (pid_ <= 0 || reaped_) return code_;
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &st, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  if (r == pid_) code_ = decodeStatus(st);
  return code_;
}

bool Process::waitUntil(Clock::time_point t) {
  auto step = std::chrono::milliseconds(5);
  while (!tryWait()) {
    if (Clock::now() >= t) return false;
    std::this_thread::sleep_for(step);
    // The pause runs 5, 10, 20, 40, then stays at 80 ms, so the return can come that much after
    // the deadline.
    if (step < std::chrono::milliseconds(50)) step *= 2;
  }
  return true;
}

void Process::terminate(Duration grace) {
  if (pid_ <= 0) return;
  if (!reaped_) {
    signal(SIGTERM);
    // With no grace SIGKILL follows SIGTERM at once; otherwise only when the child outlasts the
    // grace.
    if (grace.count() <= 0 || !waitUntil(Clock::now() + grace)) {
      signal(SIGKILL);
      wait();
    }
  }
  // Whatever the child left in its group goes too, and is waited for (briefly): a killed helper
  // that is still running holds its memory and what it had open (a browser's profile), and a
  // browser started right after this would otherwise run beside it.
  if (group_) {
    ::kill(-pid_, SIGKILL);
    const auto until = Clock::now() + kGroupEndWait;
    auto step = std::chrono::milliseconds(2);
    while (proc::groupRunning(pid_) && Clock::now() < until) {
      std::this_thread::sleep_for(step);
      if (step < std::chrono::milliseconds(50)) step *= 2;
    }
  }
}

Result<RunResult> run(const Ctx& ctx, const std::vector<std::string>& argv,
                      const std::function<void(std::string_view)>& onOutput, const std::string& cwd) {
  LW_TRY(auto pipe, makePipe());
  SpawnOptions so;
  so.argv = argv;
  so.cwd = cwd;
  so.stdoutFd = pipe.second.get();
  so.stderrFd = pipe.second.get();
  LW_TRY(Process proc, Process::spawn(so));
  // While this process holds a write end, read would never report end of file and the loop would
  // not finish.
  pipe.second.reset();
  RunResult res;
  char buf[16384];
  for (;;) {
    if (ctx->done()) {
      proc.terminate(std::chrono::milliseconds(500));
      return std::unexpected(*ctx->err());
    }
    struct pollfd pfd {pipe.first.get(), POLLIN, 0};
    // The 100 ms timeout brings the loop back to the ctx check even when the child prints nothing.
    int pr = poll(&pfd, 1, 100);
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) continue;
    ssize_t n = read(pipe.first.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    res.output.append(buf, static_cast<size_t>(n));
    if (onOutput) onOutput(std::string_view(buf, static_cast<size_t>(n)));
  }
  res.exitCode = proc.wait();
  return res;
}

}  // namespace lanwo::platform
