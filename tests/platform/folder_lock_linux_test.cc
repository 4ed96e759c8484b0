// The folder lock on Linux: never passed on to a child process. Real folders, real child
// processes.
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
