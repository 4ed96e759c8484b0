// The folder lock: held once per folder, released with its owner, never passed on to a child
// process. Real folders, real child processes.
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "platform/folder_lock.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/wait.h"

namespace lanwo::platform {
namespace {

using lanwo::testing::TempDir;

TEST(FolderLock, OneHolderPerFolder) {
  struct Case {
    const char* name;
    bool sameFolder;
    bool secondTakes;
  };
  const Case cases[] = {
      {"same folder", true, false},
      {"other folder", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir a, b;
    auto first = FolderLock::acquire(a.path());
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->path(), a.sub(".lanwo.lock"));
    auto second = FolderLock::acquire(c.sameFolder ? a.path() : b.path());
    EXPECT_EQ(second.has_value(), c.secondTakes);
    if (!second) {
      EXPECT_TRUE(second.error().is<FolderInUse>()) << second.error().message();
      EXPECT_NE(second.error().message().find(a.sub(".lanwo.lock")), std::string::npos);
    }
  }
}

TEST(FolderLock, ReleasedWhenTheHolderGoesAndFollowsAMove) {
  TempDir d;
  std::optional<FolderLock> held;
  {
    auto l = FolderLock::acquire(d.path());
    ASSERT_TRUE(l);
    FolderLock moved = std::move(*l);  // the moved-from lock releases nothing
    EXPECT_FALSE(FolderLock::acquire(d.path()));
    held.emplace(std::move(moved));
  }
  EXPECT_FALSE(FolderLock::acquire(d.path()));
  held.reset();
  EXPECT_TRUE(FolderLock::acquire(d.path()));
  // The file stays; taking the lock again works over it.
  EXPECT_TRUE(std::filesystem::exists(d.sub(".lanwo.lock")));
  EXPECT_TRUE(FolderLock::acquire(d.path()));
}

TEST(FolderLock, MissingFolderIsAnOrdinaryError) {
  TempDir d;
  auto l = FolderLock::acquire(d.sub("missing"));
  ASSERT_FALSE(l);
  EXPECT_FALSE(l.error().is<FolderInUse>());
  EXPECT_NE(l.error().message().find(d.sub("missing/.lanwo.lock")), std::string::npos) << l.error().message();
}

TEST(FolderLock, ChildProcessesDoNotHoldIt) {
  // A child started while the lock is held (a browser, say) goes on after the holder lets
  // go: the folder is free at once, and the child has no descriptor of the lock file.
  TempDir d;
  std::optional<FolderLock> held;
  {
    auto l = FolderLock::acquire(d.path());
    ASSERT_TRUE(l);
    held.emplace(std::move(*l));
  }
  SpawnOptions o;
  o.argv = {"/bin/sleep", "600"};
  auto child = Process::spawn(o);
  ASSERT_TRUE(child) << child.error().message();
  const std::string fdDir = "/proc/" + std::to_string(child->pid()) + "/fd";
  // Once the child runs sleep, its descriptors are those it keeps.
  ASSERT_TRUE(lanwo::testing::waitUntil(
      [&] { return lanwo::testing::readFile("/proc/" + std::to_string(child->pid()) + "/cmdline").starts_with("/bin/sleep"); },
      std::chrono::seconds(20)));
  for (const auto& e : std::filesystem::directory_iterator(fdDir)) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec);
    EXPECT_NE(target.string(), d.sub(".lanwo.lock")) << e.path();
  }
  held.reset();
  EXPECT_TRUE(FolderLock::acquire(d.path()));
  EXPECT_TRUE(child->running());
  child->terminate(std::chrono::seconds(5));
}

}  // namespace
}  // namespace lanwo::platform
