// runSplit: standard output in blocks, standard error collected, a done context ends the program.
#include <gtest/gtest.h>

#include "platform/process.h"

namespace lanwo::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunSplit, OutputInBlocksErrorCollectedExitCode) {
  std::string out;
  size_t biggest = 0;
  auto r = runSplit(Context::background(),
                    {"sh", "-c", "printf 'abcdefghij'; printf 'warn' >&2; printf 'klm'; exit 3"}, 4,
                    [&](std::string_view s) {
                      out += s;
                      biggest = std::max(biggest, s.size());
                    },
                    3);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(out, "abcdefghijklm");
  EXPECT_LE(biggest, 4u);
  EXPECT_EQ(r->err, "war");  // cut at maxErr
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(r->readError, "");
}

TEST(RunSplit, DoneContextEndsTheProgram) {
  // Both a program that keeps its output open and one that closed it but runs on.
  for (const char* script : {"sleep 600", "exec >/dev/null; sleep 600"}) {
    auto [ctx, cancel] = Context::withTimeout(Context::background(), 300ms);
    auto start = Clock::now();
    auto r = runSplit(ctx, {"sh", "-c", script}, 1024, nullptr, 1024);
    ASSERT_FALSE(r) << script;
    EXPECT_LT(Clock::now() - start, 60s) << script;  // ended, not waited out
  }
}

}  // namespace
}  // namespace lanwo::platform
