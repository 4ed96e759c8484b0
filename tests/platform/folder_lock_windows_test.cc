// The folder lock on Windows against other processes: held by another program, released when
// that program is killed, never passed on to a child process. Real child processes.
#include <windows.h>

#include <optional>

#include <gtest/gtest.h>

#include "platform/folder_lock.h"
#include "support/child_windows.h"
#include "support/files.h"
#include "support/wait.h"

namespace lanwo::platform {
namespace {

using lanwo::testing::Child;
using lanwo::testing::helperProgram;
using lanwo::testing::TempDir;

TEST(WindowsFolderLock, AnotherProgramHoldsItUntilItIsKilled) {
  TempDir d;
  Child holder(helperProgram("lock_holder"), {d.path()});
  ASSERT_EQ(holder.readLine(), "held");
  auto mine = FolderLock::acquire(d.path());
  ASSERT_FALSE(mine);
  EXPECT_TRUE(mine.error().is<FolderInUse>()) << mine.error().message();
  // A second program on the folder is refused as well.
  Child second(helperProgram("lock_holder"), {d.path()});
  EXPECT_TRUE(second.readLine().starts_with("busy "));
  EXPECT_EQ(second.wait(), 3u);

  holder.kill();
  // The system drops a killed holder's lock (soon, not necessarily at once).
  std::optional<FolderLock> taken;
  ASSERT_TRUE(lanwo::testing::waitUntil(
      [&] {
        auto l = FolderLock::acquire(d.path());
        if (l) taken.emplace(std::move(*l));
        return taken.has_value();
      },
      std::chrono::seconds(60)));
  // And now this process holds it against another program.
  Child third(helperProgram("lock_holder"), {d.path()});
  EXPECT_TRUE(third.readLine().starts_with("busy "));
}

TEST(WindowsFolderLock, ChildProcessesDoNotHoldIt) {
  // A child started while the lock is held, inheriting every inheritable handle (as a
  // browser might be started), goes on after the holder lets go: the folder is free at once.
  TempDir d;
  std::optional<FolderLock> held;
  {
    auto l = FolderLock::acquire(d.path());
    ASSERT_TRUE(l);
    held.emplace(std::move(*l));
  }
  Child child(helperProgram("sleeper"), {}, 0, nullptr, true);
  ASSERT_EQ(child.readLine(), "running");
  held.reset();
  {
    auto again = FolderLock::acquire(d.path());
    EXPECT_TRUE(again) << again.error().message();
    EXPECT_TRUE(child.running());
  }
  // And another program can take it once this one lets go.
  Child other(helperProgram("lock_holder"), {d.path()});
  EXPECT_EQ(other.readLine(), "held");
}

}  // namespace
}  // namespace lanwo::platform
