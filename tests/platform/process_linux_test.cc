// Ending a child's process group: what terminate() leaves behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/proc_linux.h"
#include "platform/process.h"

namespace lanwo::platform {
namespace {

// A killed member of a group takes a moment to go (one holding much memory, tens of
// milliseconds): terminate() returns only once none is running, so a browser started right
// after it never runs beside the helpers of the one it replaces.
TEST(ProcessGroup, TerminateReturnsOnceEveryMemberHasGone) {
  auto pipe = makePipe();
  ASSERT_TRUE(pipe);
  SpawnOptions so;
  // A helper holding 1 GiB (written, so its pages are real) under a shell that waits; perl is
  // part of every Debian system.
  so.argv = {"sh", "-c", "perl -e '$| = 1; my $x = \"a\" x (1 << 30); print \"1\\n\"; sleep 600' & wait"};
  so.stdoutFd = pipe->second.get();
  auto p = Process::spawn(so);
  ASSERT_TRUE(p) << p.error().message();
  pipe->second.reset();
  char c = 0;
  ASSERT_EQ(::read(pipe->first.get(), &c, 1), 1) << "the helper did not start";
  const int group = p->pid();
  ASSERT_TRUE(proc::groupRunning(group));
  p->terminate(std::chrono::milliseconds(0));
  EXPECT_FALSE(proc::groupRunning(group)) << "a member of the group was still running";
}

}  // namespace
}  // namespace lanwo::platform
