// Paths as the program's text: joined with "/", parents and extensions read with either
// separator, the same on every system.
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace lanwo::platform {
namespace {

TEST(Paths, JoinParentAndExtension) {
  EXPECT_EQ(joinPath("/data", "store.json"), "/data/store.json");
  EXPECT_EQ(joinPath("/data/", "store.json"), "/data/store.json");
  // A part already ending in either separator gets no second one; only the join before p1 adds
  // "/", and given backslashes stay.
  EXPECT_EQ(joinPath("C:\\数据\\", "profiles", "p1"), "C:\\数据\\profiles/p1");
  EXPECT_EQ(joinPath("", "x"), "x");

  // A root is its own parent, and a drive root keeps its separator, since "C:" alone means that
  // drive's current folder on Windows.
  const std::pair<const char*, const char*> parents[] = {
      {"/a/b", "/a"},     {"/a/b/", "/a"},   {"/a", "/"},     {"/", "/"},           {"a", ""},
      {"a/b", "a"},       {"C:/a", "C:/"},   {"C:\\a\\b", "C:\\a"}, {"C:\\a", "C:\\"}, {"/a//b", "/a"},
      {"Z:/tmp/视频/x.mp4", "Z:/tmp/视频"},
  };
  for (const auto& [in, want] : parents) EXPECT_EQ(parentPath(in), want) << in;

  // The last dot goes with the extension, so stem plus extension gives the name back, even for
  // "a."; a leading dot starts none.
  const std::tuple<const char*, const char*, const char*> splits[] = {
      {"a.b.exe", "a.b", ".exe"}, {".hidden", ".hidden", ""}, {"lanwo", "lanwo", ""},
      {"新 版.zip", "新 版", ".zip"}, {"a.", "a", "."},
  };
  for (const auto& [in, stem, ext] : splits) {
    auto [s, e] = splitExtension(in);
    EXPECT_EQ(s, stem) << in;
    EXPECT_EQ(e, ext) << in;
  }
}

}  // namespace
}  // namespace lanwo::platform
