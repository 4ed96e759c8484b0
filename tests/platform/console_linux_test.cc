// Whether standard output is usable, for each kind of descriptor it can be.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/console.h"

namespace lanwo::platform {
namespace {

// Runs the check with fd in place of standard output.
bool usableWith(int fd) {
  int saved = ::dup(STDOUT_FILENO);
  ::fflush(stdout);
  if (fd >= 0) ::dup2(fd, STDOUT_FILENO);
  else ::close(STDOUT_FILENO);
  bool r = stdoutUsable();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return r;
}

TEST(StdoutUsable, ByKindOfDescriptor) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  int s[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  char tmpl[] = "/tmp/lanwo-stdout-XXXXXX";
  int file = ::mkstemp(tmpl);
  ASSERT_GE(file, 0);
  ::unlink(tmpl);
  int null = ::open("/dev/null", O_WRONLY);  // a character device, as a terminal is
  EXPECT_TRUE(usableWith(p[1]));
  EXPECT_TRUE(usableWith(s[0]));
  EXPECT_TRUE(usableWith(null));
  EXPECT_FALSE(usableWith(file));
  EXPECT_FALSE(usableWith(-1));
  for (int fd : {p[0], p[1], s[0], s[1], file, null}) ::close(fd);
  ensureConsole();  // nothing to attach on Linux; must leave standard output as it was
  EXPECT_EQ(::write(STDOUT_FILENO, "", 0), 0);
}

}  // namespace
}  // namespace lanwo::platform
