// Saving whole files, what only Linux has: the modes a save leaves whatever the umask, a
// write that fails, and a FIFO in place of a file. Real files in a temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/files.h"

namespace lanwo::platform {
namespace {

using lanwo::testing::TempDir;
using lanwo::testing::tempLeftovers;

TEST(SaveFile, ModeIsThatAskedForWhateverTheUmask) {
  struct Case {
    const char* name;
    FileMode mode;
    mode_t want;
  };
  const Case cases[] = {
      {"owner only", FileMode::OwnerOnly, 0600},
      {"shared", FileMode::Shared, 0644},
  };
  const mode_t oldMask = ::umask(0077);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.sub("f.json");
    // The first save creates the file, the second replaces it.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(saveFile(path, "{}\n", c.mode));
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, c.want);
    }
    EXPECT_EQ(lanwo::testing::readFile(path), "{}\n");
    EXPECT_EQ(tempLeftovers(dir.path()), std::vector<std::string>{});
  }
  ::umask(oldMask);
}

TEST(SaveFile, AFailingWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.sub("f.json");
  ASSERT_TRUE(saveFile(path, "{\"old\": true}\n", FileMode::OwnerOnly));
  Status s;
  {
    lanwo::testing::FileWritesFail writesFail;
    s = saveFile(path, "{\"new\": true}\n", FileMode::OwnerOnly);
  }
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("write "), std::string::npos) << s.error().message();
  EXPECT_EQ(lanwo::testing::readFile(path), "{\"old\": true}\n");
  EXPECT_EQ(tempLeftovers(dir.path()), std::vector<std::string>{});
}

TEST(ReadSmallFile, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const std::string path = dir.sub("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto r = readSmallFile(path, 100);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("not a regular file"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace lanwo::platform
