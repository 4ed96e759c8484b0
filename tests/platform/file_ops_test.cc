// Files written a piece at a time, what is at a path, removing and renaming.
#include "platform/file_ops.h"
#include "platform/folder.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/files.h"

namespace lanwo::platform {
namespace {

using testing::TempDir;

TEST(FileOps, OutFileWritesRestartsAndReplacesOnRename) {
  TempDir tmp;
  const std::string part = tmp / "下载.part", dest = tmp / "下载.bin";
  ASSERT_TRUE(saveFile(dest, "old", FileMode::Shared));
  {
    auto out = OutFile::create(part);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(out->write("first try", 9));
    ASSERT_TRUE(out->restart());
    ASSERT_TRUE(out->write("whole", 5));
    ASSERT_TRUE(out->write(" body", 5));
    ASSERT_TRUE(out->close());
    EXPECT_TRUE(out->close());  // once closed, closing again is nothing
    EXPECT_FALSE(out->write("x", 1));
  }
  EXPECT_EQ(*readSmallFile(part, 100), "whole body");
  // Creating again empties the file.
  ASSERT_TRUE(OutFile::create(part)->close());
  EXPECT_EQ(*readSmallFile(part, 100), "");
  ASSERT_TRUE(OutFile::create(part)->write("new", 3));
  ASSERT_TRUE(renameReplace(part, dest));
  EXPECT_EQ(*readSmallFile(dest, 100), "new");
  EXPECT_EQ(pathFacts(part)->kind, EntryKind::Missing);
}

TEST(FileOps, EntryFactsKindsAndRemove) {
  TempDir tmp;
  const std::string file = tmp / "a.txt", folder = tmp / "子目录";
  ASSERT_TRUE(saveFile(file, "12345", FileMode::Shared));
  ASSERT_TRUE(makeDirs(folder));
  auto f = pathFacts(file);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, EntryKind::File);
  EXPECT_EQ(f->size, 5);
  EXPECT_GT(f->mtimeSec, 1600000000);
  EXPECT_EQ(pathFacts(folder)->kind, EntryKind::Folder);
  EXPECT_EQ(pathFacts(tmp / "none")->kind, EntryKind::Missing);
  EXPECT_EQ(pathFacts(file + "/below")->kind, EntryKind::Missing);  // a file is no folder
  // Removing: a file goes, a missing one is fine, a folder is refused.
  ASSERT_TRUE(removeFile(file));
  EXPECT_EQ(pathFacts(file)->kind, EntryKind::Missing);
  EXPECT_TRUE(removeFile(file));
  EXPECT_FALSE(removeFile(folder));
  EXPECT_EQ(pathFacts(folder)->kind, EntryKind::Folder);
  // Nowhere to write: an error naming the path.
  auto bad = OutFile::create(tmp / "none/x.part");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("x.part"), std::string::npos);
}

TEST(FileOps, AppendFileAppends) {
  TempDir tmp;
  const std::string log = tmp / "log.jsonl";
  {
    auto a = AppendFile::open(log);
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(a->write("one\n"));
  }
  {
    auto a = AppendFile::open(log);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->write("two\n"));
  }
  EXPECT_EQ(*readSmallFile(log, 100), "one\ntwo\n");
  auto null = AppendFile::nullDevice();
  ASSERT_TRUE(null) << null.error().message();
  EXPECT_TRUE(null->write("gone"));
}

}  // namespace
}  // namespace lanwo::platform
