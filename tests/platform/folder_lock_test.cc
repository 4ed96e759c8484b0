// The folder lock on every system: held once per folder (also against a second FolderLock of
// this process), released with its owner, the lock file kept. Real folders.
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "platform/folder_lock.h"
#include "support/files.h"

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
  EXPECT_TRUE(std::filesystem::exists(lanwo::testing::fsPath(d.sub(".lanwo.lock"))));
  EXPECT_TRUE(FolderLock::acquire(d.path()));
}

TEST(FolderLock, MissingFolderIsAnOrdinaryError) {
  TempDir d;
  auto l = FolderLock::acquire(d.sub("missing"));
  ASSERT_FALSE(l);
  EXPECT_FALSE(l.error().is<FolderInUse>());
  EXPECT_NE(l.error().message().find(d.sub("missing/.lanwo.lock")), std::string::npos) << l.error().message();
}

}  // namespace
}  // namespace lanwo::platform
