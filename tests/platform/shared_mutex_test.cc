// The reader-writer lock: a writer is alone (no other writer, no reader) however many
// threads contend; readers share.
#include "platform/shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace lanwo::platform {
namespace {

TEST(SharedMutex, WritersAreAloneReadersShare) {
  SharedMutex mu;
  constexpr int kWriters = 6, kReaders = 2, kSteps = 3000;
  long counter = 0;           // changed by writers only, in two steps with a yield between
  std::atomic<int> inside{0}; // writers inside at once
  std::atomic<int> overlaps{0};
  std::atomic<bool> tornRead{false};
  std::latch go(kWriters + kReaders);
  std::atomic<bool> writing{true};
  std::vector<std::thread> ts;
  for (int t = 0; t < kWriters; ++t)
    ts.emplace_back([&] {
      go.arrive_and_wait();
      for (int i = 0; i < kSteps; ++i) {
        std::unique_lock lk(mu);
        if (inside.fetch_add(1) != 0) overlaps++;
        long c = counter;
        counter = -1;  // a reader that gets in now sees it
        if (i % 50 == 0) std::this_thread::yield();
        counter = c + 1;
        inside.fetch_sub(1);
      }
    });
  for (int t = 0; t < kReaders; ++t)
    ts.emplace_back([&] {
      go.arrive_and_wait();
      while (writing) {
        std::shared_lock lk(mu);
        if (counter < 0) tornRead = true;
      }
    });
  for (int t = 0; t < kWriters; ++t) ts[t].join();
  writing = false;
  for (int t = kWriters; t < kWriters + kReaders; ++t) ts[t].join();
  EXPECT_EQ(counter, long{kWriters} * kSteps);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_FALSE(tornRead.load());

  // Two readers hold it at once; a writer waits for both.
  std::shared_lock a(mu);
  EXPECT_TRUE(mu.try_lock_shared());
  EXPECT_FALSE(mu.try_lock());
  mu.unlock_shared();
  a.unlock();
  EXPECT_TRUE(mu.try_lock());
  EXPECT_FALSE(mu.try_lock_shared());
  mu.unlock();
}

}  // namespace
}  // namespace lanwo::platform
