// A pipe read and written from threads of their own, woken by stop(); and runSplit.
#include "platform/pipe_io.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace lanwo::platform {
namespace {

using namespace std::chrono_literals;

TEST(PipeIO, PassesBytesEndsAndStopsABlockedRead) {
  auto a = makePipe();  // we write, and read back
  ASSERT_TRUE(a);
  auto io = PipeIO::create(std::move(a->first), std::move(a->second));
  ASSERT_TRUE(io);
  ASSERT_TRUE((*io)->writeAll(std::string("hello\0world", 11)));
  char buf[64];
  size_t got = 0;
  while (got < 11) {
    auto n = (*io)->read(buf + got, sizeof buf - got);
    ASSERT_TRUE(n);
    ASSERT_GT(*n, 0u);
    got += *n;
  }
  EXPECT_EQ(std::string(buf, got), std::string("hello\0world", 11));

  // A read that waits for bytes that never come is ended by stop() from another thread.
  auto pending = std::async(std::launch::async, [&] { return (*io)->read(buf, sizeof buf); });
  EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);  // it really waits
  (*io)->stop();
  ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);  // liveness only
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<PipeStopped>());
  EXPECT_TRUE((*io)->writeAll("x").error().is<PipeStopped>());
}

TEST(PipeIO, EndOfStreamWhenTheWriterCloses) {
  auto p = makePipe();
  ASSERT_TRUE(p);
  Fd writer = std::move(p->second);
  auto io = PipeIO::create(std::move(p->first), Fd());
  ASSERT_TRUE(io);
  char buf[8];
  std::thread closer([&] { writer.reset(); });
  auto n = (*io)->read(buf, sizeof buf);
  closer.join();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

}  // namespace
}  // namespace lanwo::platform
