// Resuming trusts nothing of the queue file but the order and the texts: its jobs are checked
// against fresh scans of the run's folders (real files and links in a temporary folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "batch/fixture.h"
#include "batch/queue.h"

using namespace lanwo;
using namespace lanwo::batchtest;
namespace fs = std::filesystem;

namespace {

const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg";

TEST(AdmitJobs, OnlyVideosOfTheRunsFoldersAreKept) {
  World w;
  auto a = w.account("A", "fa");
  auto b = w.account("B", "fb");
  auto c = w.account("C", "fc");  // not in the run
  w.videos("fa", 6, "a");
  w.videos("fb", 2, "b");
  w.videos("fc", 1, "c");
  const std::string fa = w.folderPath("fa"), fb = w.folderPath("fb"), fc = w.folderPath("fc");
  const std::string data = w.dir / "data";
  const std::string store = data + "/store.json";
  if (!fs::exists(store)) lanwo::testing::writeFile(store, "{}");
  // A cover that leads to the store, a video link out of the folder, one in a sub-folder,
  // a folder link leading into fb.
  ASSERT_EQ(::symlink("../data/store.json", (fa + "/a02.jpg").c_str()), 0);
  ASSERT_EQ(::symlink(store.c_str(), (fa + "/leak.mp4").c_str()), 0);
  lanwo::testing::writeFile(fa + "/a03.jpg", kJpeg);
  lanwo::testing::writeFile(fa + "/sub/inner.mp4", "inner");
  ASSERT_EQ(::symlink(fb.c_str(), (w.dir / "fb-link").c_str()), 0);

  struct Case {
    std::string path;         // the queue's path text
    std::string cover;        // the queue's cover text
    bool admitted;
    std::string wantPath;     // the scan's path
    std::string wantCover;    // the scan's cover ("" with CoverAuto)
    std::string wantDir;
  };
  const Case cases[] = {
      {fa + "/a01.mp4", "", true, fa + "/a01.mp4", "", fa},
      {"/etc/passwd", "", false, "", "", ""},
      {store, "", false, "", "", ""},
      {fa + "/a02.mp4", store, true, fa + "/a02.mp4", "", fa},  // the cover links to the store: none
      {fa + "/leak.mp4", "", false, "", "", ""},                 // a link out of the folder
      {fa + "/../data/store.json", "", false, "", "", ""},
      {fa + "/a03.mp4", "/etc/shadow", true, fa + "/a03.mp4", fa + "/a03.jpg", fa},  // the scan's cover
      {fa + "/a04.mp4" + std::string(1, '\0') + "x", "", false, "", "", ""},       // NUL inside
      {fc + "/c01.mp4", "", false, "", "", ""},  // a folder of an account outside the run
      {fa + "/sub/inner.mp4", "", false, "", "", ""},  // sub-folders are not part of the library
      {fa + "/gone.mp4", "", false, "", "", ""},
      {"", "", false, "", "", ""},
      {fa + "/../fa/./a05.mp4", "", true, fa + "/a05.mp4", "", fa},  // another text of a video
      {w.dir / "fb-link/b01.mp4", "", true, fb + "/b01.mp4", "", fb},  // through a folder link
      {fa + "/a01.mp4", "", false, "", "", ""},  // the same video a second time
      {fb + "/b02.mp4", "", true, fb + "/b02.mp4", "", fb},
  };

  batch::BatchQueue q;
  q.createdAt = w.clock.now();
  q.total = static_cast<int64_t>(std::size(cases));
  q.accountIds = {a.id, b.id};
  for (const auto& cs : cases) {
    batch::BatchJob j;
    j.item.Path = cs.path;
    j.item.Title = "队列标题 " + cs.path;
    j.item.Desc = "队列简介";
    j.item.Topics = "#队列";
    j.item.OriginalSet = true;
    j.item.Original = true;
    j.item.CoverPath = cs.cover;
    j.item.CoverAuto = cs.cover.empty();
    j.dir = "/somewhere/else";
    q.items.push_back(j);
  }
  // Through the file, as resume reads it.
  const std::string qp = batch::queuePath(data);
  ASSERT_TRUE(batch::saveQueue(qp, q));
  auto loaded = batch::loadQueue(qp, nullptr);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->items.size(), std::size(cases));

  std::vector<std::string> log;
  auto kept = batch::admitJobs(loaded->items, {a, b}, [&](const std::string& l) { log.push_back(l); });

  size_t k = 0, dropped = 0;
  for (const auto& cs : cases) {
    SCOPED_TRACE(quote(cs.path));
    if (!cs.admitted) {
      dropped++;
      bool named = false;
      for (const auto& l : log)
        if (l.find("「" + quote(cs.path) + "」") != std::string::npos ||
            (l.find("「" + cs.path + "」") != std::string::npos))
          named = true;
      EXPECT_TRUE(named) << "no log line names it";
      bool alsoAdmitted = false;  // the second entry of one video: the first one stays
      for (const auto& o : cases) alsoAdmitted |= o.admitted && o.wantPath == cs.path;
      if (!alsoAdmitted) {
        for (const auto& j : kept) EXPECT_NE(j.item.Path, cs.path);
      }
      continue;
    }
    ASSERT_LT(k, kept.size());
    const auto& j = kept[k++];
    EXPECT_EQ(j.item.Path, cs.wantPath);
    EXPECT_EQ(j.item.CoverPath, cs.wantCover);
    EXPECT_EQ(j.item.CoverAuto, cs.wantCover.empty());
    EXPECT_EQ(j.dir, cs.wantDir);
    // The queue's texts stay.
    EXPECT_EQ(j.item.Title, "队列标题 " + cs.path);
    EXPECT_EQ(j.item.Desc, "队列简介");
    EXPECT_EQ(j.item.Topics, "#队列");
    EXPECT_TRUE(j.item.OriginalSet);
    EXPECT_TRUE(j.item.Original);
  }
  EXPECT_EQ(k, kept.size());
  EXPECT_EQ(log.size(), dropped) << join(log, "\n");
  // Never a path or a cover outside the two folders.
  for (const auto& j : kept) {
    EXPECT_TRUE(j.item.Path.starts_with(fa + "/") || j.item.Path.starts_with(fb + "/")) << j.item.Path;
    if (!j.item.CoverPath.empty()) {
      EXPECT_TRUE(j.item.CoverPath.starts_with(fa + "/")) << j.item.CoverPath;
    }
  }
  // The log line of a plain path, word for word.
  bool exact = false;
  for (const auto& l : log) exact |= l == "队列里的「/etc/passwd」不是参与账号素材目录里的视频，已跳过，不会上传";
  EXPECT_TRUE(exact) << join(log, "\n");
}

TEST(AdmitJobs, NothingLeftWhenNoAccountHasTheFolder) {
  World w;
  auto a = w.account("A", "fa");
  auto b = w.account("B", "fb");
  w.videos("fa", 1, "a");
  w.videos("fb", 1, "b");
  batch::BatchJob j;
  j.item.Path = w.folderPath("fa") + "/a01.mp4";
  j.dir = w.folderPath("fa");
  std::vector<std::string> log;
  EXPECT_TRUE(batch::admitJobs({j}, {b}, [&](const std::string& l) { log.push_back(l); }).empty());
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(batch::admitJobs({j}, {a}, nullptr).size(), 1u);
  EXPECT_TRUE(batch::admitJobs({j}, {}, nullptr).empty());
}

}  // namespace
