// The scan against what only POSIX file systems make here: FIFOs, symbolic links and
// permissions that shut a file or folder.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mp/scan_fixtures.h"
#include "mp/video.h"
#include "support/video.h"

namespace lanwo::mp {
namespace {

using lanwo::testing::TempDir;
using lanwo::testing::writeFile;
using fixtures::kJpeg;
using fixtures::kPng;
using fixtures::titles;

// A FIFO with no writer would block a plain read for ever.
TEST(ReadVideoMeta, FifoIsAnErrorNotAWait) {
  TempDir d;
  ASSERT_EQ(::mkfifo((d / "pipe.txt").c_str(), 0644), 0);
  auto t0 = std::chrono::steady_clock::now();
  auto fifo = ReadVideoMeta(d / "pipe.txt");
  EXPECT_FALSE(fifo);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(ScanVideoDir, SubFoldersAreNotEntered) {
  TempDir d;
  ::mkdir((d / "folder.mp4").c_str(), 0755);
  writeFile(d / "folder.mp4/inner.mp4", "v");
  ::mkdir((d / "real").c_str(), 0755);
  ASSERT_EQ(::symlink((d / "real").c_str(), (d / "link.mp4").c_str()), 0);  // a link to a folder
  ::mkdir((d / "top.jpg").c_str(), 0755);                                  // a folder named like a cover
  writeFile(d / "top.mp4", "v");
  auto items = ScanVideoDir(d.path());
  ASSERT_TRUE(items);
  EXPECT_EQ(titles(*items), std::vector<std::string>{"top"});
  EXPECT_TRUE((*items)[0].CoverAuto);
}

TEST(ScanVideoDir, UnreadableEntriesArePassedOver) {
  TempDir d;
  writeFile(d / "ok.mp4", "v");
  ASSERT_EQ(::symlink((d / "gone.mp4").c_str(), (d / "dangling.mp4").c_str()), 0);
  ASSERT_EQ(::mkfifo((d / "fifo.mp4").c_str(), 0644), 0);
  // ok's cover is a dangling link, so the next extension is tried.
  ASSERT_EQ(::symlink((d / "gone.jpg").c_str(), (d / "ok.jpg").c_str()), 0);
  writeFile(d / "ok.png", kPng);
  // A video whose sidecar is a FIFO: the scan must not wait for a writer.
  writeFile(d / "piped.mp4", "v");
  ASSERT_EQ(::mkfifo((d / "piped.txt").c_str(), 0644), 0);
  // A linked video counts, with the target's size.
  writeFile(d / "target.bin", "0123456789");
  ASSERT_EQ(::symlink((d / "target.bin").c_str(), (d / "linked.mp4").c_str()), 0);

  auto t0 = std::chrono::steady_clock::now();
  auto items = ScanVideoDir(d.path());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  ASSERT_TRUE(items) << items.error().message();
  EXPECT_EQ(titles(*items), (std::vector<std::string>{"linked", "ok", "piped"}));
  EXPECT_EQ((*items)[0].SizeBytes, 10);
  EXPECT_EQ((*items)[1].CoverPath, d / "ok.png");
  EXPECT_EQ((*items)[2].MetaPath, "");
  EXPECT_EQ((*items)[2].Title, "piped");
}

// Only files inside the scanned folder are listed: a link counts when the file it leads to,
// resolved, lies in the folder (resolved), whichever way the folder itself was named.
TEST(ScanVideoDir, LinksOutOfTheFolderAreNotMaterial) {
  TempDir d;
  const std::string v = d / "v";
  writeFile(d / "store.json", "{\"accounts\":[{\"profileDir\":\"x\"}]}");
  writeFile(d / "outside.mp4", "outside video");
  writeFile(d / "outside.jpg", kJpeg);
  writeFile(d / "secret.txt", "title: secret title\ndesc: secret text");
  writeFile(v + "/real.bin", "0123456789");
  writeFile(v + "/sub/inner.bin", "inner");
  writeFile(v + "/inside.jpg.bin", kJpeg);
  writeFile(v + "/inside.txt.bin", "title: inside title");
  ASSERT_EQ(::symlink(v.c_str(), (d / "vlink").c_str()), 0);

  struct Case {
    const char* video;        // the video's name in the folder
    const char* videoTarget;  // its link target, or nullptr for a plain file
    const char* cover;        // a cover beside it, or nullptr
    const char* coverTarget;  // its link target, or nullptr for a plain JPEG
    const char* sidecarTarget;  // a sidecar linked here, or nullptr
    bool listed;
    bool hasCover;
    const char* title;
  };
  const Case cases[] = {
      {"out.mp4", "../outside.mp4", nullptr, nullptr, nullptr, false, false, ""},
      {"abs-out.mp4", "OUTSIDE_ABS", nullptr, nullptr, nullptr, false, false, ""},
      {"store.mp4", "../store.json", nullptr, nullptr, nullptr, false, false, ""},
      {"in.mp4", "real.bin", nullptr, nullptr, nullptr, true, false, "in"},
      {"sub.mp4", "sub/inner.bin", nullptr, nullptr, nullptr, true, false, "sub"},
      {"round.mp4", "../v/real.bin", nullptr, nullptr, nullptr, true, false, "round"},
      {"via-link.mp4", "../vlink/real.bin", nullptr, nullptr, nullptr, true, false, "via-link"},
      {"plain.mp4", nullptr, "plain.jpg", nullptr, nullptr, true, true, "plain"},
      {"c1.mp4", nullptr, "c1.jpg", "../store.json", nullptr, true, false, "c1"},
      {"c2.mp4", nullptr, "c2.jpg", "../outside.jpg", nullptr, true, false, "c2"},
      {"c3.mp4", nullptr, "c3.jpg", "inside.jpg.bin", nullptr, true, true, "c3"},
      {"m1.mp4", nullptr, nullptr, nullptr, "../secret.txt", true, false, "m1"},
      {"m2.mp4", nullptr, nullptr, nullptr, "inside.txt.bin", true, false, "inside title"},
  };
  for (const auto& c : cases) {
    std::string vp = v + "/" + c.video;
    if (!c.videoTarget) {
      writeFile(vp, "v");
    } else {
      std::string target = std::string(c.videoTarget) == "OUTSIDE_ABS" ? d / "outside.mp4" : c.videoTarget;
      ASSERT_EQ(::symlink(target.c_str(), vp.c_str()), 0) << c.video;
    }
    if (c.cover) {
      std::string cp = v + "/" + c.cover;
      if (c.coverTarget) ASSERT_EQ(::symlink(c.coverTarget, cp.c_str()), 0) << c.cover;
      else writeFile(cp, kJpeg);
    }
    if (c.sidecarTarget) {
      std::string base = c.video;
      std::string mp = v + "/" + base.substr(0, base.size() - 4) + ".txt";
      ASSERT_EQ(::symlink(c.sidecarTarget, mp.c_str()), 0) << c.video;
    }
  }
  for (const std::string& folder : {v, d / "vlink", d / "v/../v/"}) {
    auto items = ScanVideoDir(folder);
    ASSERT_TRUE(items) << items.error().message();
    for (const auto& c : cases) {
      const std::string want = cleanPath(folder + "/" + c.video);
      const VideoItem* found = nullptr;
      for (const auto& it : *items)
        if (it.Path == want) found = &it;
      EXPECT_EQ(found != nullptr, c.listed) << folder << ": " << c.video;
      if (!found) continue;
      EXPECT_EQ(found->CoverAuto, !c.hasCover) << folder << ": " << c.video;
      EXPECT_EQ(found->CoverPath, c.hasCover ? cleanPath(folder + "/" + c.cover) : "") << folder << ": " << c.video;
      EXPECT_EQ(found->Title, c.title) << folder << ": " << c.video;
      EXPECT_EQ(found->Desc.find("secret"), std::string::npos) << c.video;
    }
  }
}

TEST(ScanVideoDir, UnreadableSidecarIsIgnored) {
  TempDir d;
  writeFile(d / "v.mp4", "v");
  writeFile(d / "v.txt", "title: secret");
  ::chmod((d / "v.txt").c_str(), 0);
  Result<std::vector<VideoItem>> items = Err("not run");
  bool ran = lanwo::testing::runWithFilePermissions(d / "v.txt", [&] { items = ScanVideoDir(d.path()); });
  if (!ran) GTEST_SKIP() << "file permissions do not apply to this process";
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].Title, "v");
  EXPECT_EQ((*items)[0].MetaPath, "");
}

TEST(ScanVideoDir, FolderThatCannotBeListed) {
  TempDir d;
  std::string locked = d / "locked";
  ::mkdir(locked.c_str(), 0755);
  writeFile(locked + "/a.mp4", "v");
  ::chmod(locked.c_str(), 0);
  Result<std::vector<VideoItem>> r = Err("not run");
  bool ran = lanwo::testing::runWithFilePermissions(locked, [&] { r = ScanVideoDir(locked); });
  if (!ran) GTEST_SKIP() << "file permissions do not apply to this process";
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "读取素材目录失败: open " + locked + ": permission denied");
}

}  // namespace
}  // namespace lanwo::mp
