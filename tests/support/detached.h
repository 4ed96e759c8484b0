// Processes as a program killed hard leaves them: started through a double fork in a
// session of their own (their parent is gone), or as the child of a copy of this test
// program that stays alive (another running instance of "the program"). Only
// async-signal-safe calls run between fork and exec: everything is prepared before.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace lanwo::testing {

namespace detail {
struct Argv {
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  explicit Argv(const std::vector<std::string>& a) : store(a) {
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
};
// The started program's output goes to /dev/null, as the product's browsers' does.
struct Quiet {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ~Quiet() {
    if (fd >= 0) ::close(fd);
  }
  void apply() const {
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
  }
};
inline bool readPid(int fd, pid_t& pid) {
  ssize_t n;
  do {
    n = ::read(fd, &pid, sizeof pid);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof pid);
}
}  // namespace detail

// argv (argv[0] a full path) started in a new session whose starter has exited: its parent
// is init (or the nearest subreaper). Its pid, -1 on failure.
inline pid_t startDetached(const std::vector<std::string>& argv) {
  detail::Argv a(argv);
  detail::Quiet q;
  int p[2];
  if (::pipe(p) != 0) return -1;
  pid_t mid = ::fork();
  if (mid < 0) return -1;
  if (mid == 0) {
    ::close(p[0]);
    pid_t g = ::fork();
    if (g == 0) {
      ::close(p[1]);
      ::setsid();
      q.apply();
      ::execve(a.ptrs[0], a.ptrs.data(), environ);
      ::_exit(127);
    }
    (void)!::write(p[1], &g, sizeof g);
    ::_exit(0);
  }
  ::close(p[1]);
  pid_t pid = -1;
  if (!detail::readPid(p[0], pid)) pid = -1;
  ::close(p[0]);
  int st = 0;
  while (::waitpid(mid, &st, 0) < 0 && errno == EINTR) {
  }
  return pid;
}

// A copy of this test program (a fork: its executable is ours) that starts argv as its
// child, in a process group of the child's own, and waits for it. {copy, child}; -1 on failure.
inline std::pair<pid_t, pid_t> startUnderCopy(const std::vector<std::string>& argv) {
  detail::Argv a(argv);
  detail::Quiet q;
  int p[2];
  if (::pipe(p) != 0) return {-1, -1};
  pid_t copy = ::fork();
  if (copy < 0) return {-1, -1};
  if (copy == 0) {
    ::close(p[0]);
    pid_t g = ::fork();
    if (g == 0) {
      ::close(p[1]);
      ::setpgid(0, 0);
      q.apply();
      ::execve(a.ptrs[0], a.ptrs.data(), environ);
      ::_exit(127);
    }
    (void)!::write(p[1], &g, sizeof g);
    ::close(p[1]);
    int st = 0;
    while (::waitpid(g, &st, 0) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(p[1]);
  pid_t child = -1;
  if (!detail::readPid(p[0], child)) child = -1;
  ::close(p[0]);
  return {copy, child};
}

// Ends a copy and its child's group (SIGKILL) and reaps the copy.
inline void endCopy(std::pair<pid_t, pid_t> c) {
  if (c.second > 0) {
    ::kill(-c.second, SIGKILL);
    ::kill(c.second, SIGKILL);
  }
  if (c.first > 0) {
    ::kill(c.first, SIGKILL);
    int st = 0;
    while (::waitpid(c.first, &st, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace lanwo::testing
