// The store against what only POSIX systems make here: file modes, links between profile
// folders, and writes that fail.
#include "mp/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "mp/store_fixtures.h"
#include "support/files.h"

namespace lanwo::mp {
namespace {

using lanwo::testing::readFile;
using lanwo::testing::TempDir;
using lanwo::testing::writeFile;

using fixtures::acc;
using fixtures::open;

using StoreFilesTest = fixtures::StoreFolder;

// The data folder is the user's own; the store file is readable by its owner alone.
TEST_F(StoreFilesTest, FolderAndFileModes) {
  std::string dir = tmp.sub("a/b/data");
  auto st = open(dir);
  ASSERT_TRUE(st);
  struct stat sb {};
  ASSERT_EQ(::stat(dir.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777 & ~0022u, 0755u & ~0022u);
  ASSERT_TRUE(st->Upsert(acc("gh_1")));
  ASSERT_EQ(::stat((dir + "/store.json").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

// A profile folder is deleted only when its path, resolved, is a real folder directly inside
// <data>/profiles that no other account names; any other stored path is left alone, whatever
// words it holds.
TEST_F(StoreFilesTest, RemoveDeletesOnlyOwnUnsharedProfileFolders) {
  struct Case {
    std::string name;
    std::string folder;       // the folder on disk (with a cookie file), below the temp dir
    std::string profileDir;   // the stored text, below the temp dir; "" for folder
    std::string link;         // a link made at this name (below the temp dir) to folder, or ""
    std::string otherProfile; // another account's profileDir, below the temp dir, or ""
    bool deleted;
  };
  const std::vector<Case> cases = {
      {"own profile folder", "data/profiles/p1", "", "", "", true},
      {"own folder, trailing separator", "data/profiles/p1", "data/profiles/p1/", "", "", true},
      {"own folder through a dot element", "data/profiles/p1", "data/profiles/./x/../p1", "", "", true},
      {"out through ..", "profiles/p1", "data/profiles/../../profiles/p1", "", "", false},
      {"link inside profiles leading out", "elsewhere/profiles/p1", "data/profiles/link", "data/profiles/link", "",
       false},
      {"link inside profiles to another folder there", "data/profiles/p2", "data/profiles/link",
       "data/profiles/link", "", false},
      {"absolute path elsewhere with the word", "other/profiles/p1", "", "", "", false},
      {"folder without the word", "other/p1", "", "", "", false},
      {"below a profile folder", "data/profiles/p1/sub", "", "", "", false},
      {"the profiles folder itself", "data/profiles", "", "", "", false},
      {"shared with another account", "data/profiles/p2", "", "", "data/profiles/p2", false},
      {"shared under another text", "data/profiles/p3", "", "", "data/profiles/x/../p3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string folder = d.sub(c.folder);
    std::filesystem::create_directories(folder + "/Default");
    writeFile(folder + "/Default/Cookies", "x");
    std::filesystem::create_directories(d.sub("data/profiles/x"));
    if (!c.link.empty()) {
      ASSERT_EQ(::symlink(folder.c_str(), d.sub(c.link).c_str()), 0);
    }
    auto st = open(d.sub("data"));
    const std::string stored = c.profileDir.empty() ? folder : d.sub(c.profileDir);
    auto a = st->Upsert(acc("a", "", stored));
    ASSERT_TRUE(a);
    if (!c.otherProfile.empty()) {
      ASSERT_TRUE(st->Upsert(acc("b", "", d.sub(c.otherProfile))));
    }
    ASSERT_TRUE(st->Remove(a->id));
    EXPECT_EQ(st->Get(a->id), std::nullopt);
    EXPECT_EQ(!std::filesystem::exists(folder + "/Default/Cookies"), c.deleted);
    if (!c.link.empty()) {
      EXPECT_TRUE(std::filesystem::is_symlink(d.sub(c.link)));
    }
    // Nothing is left moved aside once Remove has answered, and nothing else went.
    for (const auto& e : std::filesystem::directory_iterator(d.sub("data/profiles")))
      EXPECT_FALSE(e.path().filename().string().starts_with(".removed-")) << e.path();
    EXPECT_TRUE(std::filesystem::exists(d.sub("data/profiles/x")));
    EXPECT_TRUE(std::filesystem::exists(d.sub("data/store.json")));
  }
}

// Deleting a large profile does not hold the store: reads from another thread keep being
// answered after the account is gone and before Remove has finished deleting its files.
TEST_F(StoreFilesTest, ReadsAreAnsweredWhileProfilesAreDeleted) {
  constexpr int kAccounts = 20, kFiles = 1500;
  const std::string data = tmp.sub("data");
  auto st = open(data);
  std::vector<std::string> idsToRemove;
  for (int i = 0; i < kAccounts; i++) {
    const std::string folder = data + "/profiles/p" + std::to_string(i);
    std::filesystem::create_directories(folder + "/Cache");
    for (int f = 0; f < kFiles; f++) {
      const std::string file = folder + "/Cache/f" + std::to_string(f);
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0) << file;
      ASSERT_EQ(::write(fd, "x", 1), 1);
      ::close(fd);
    }
    auto a = st->Upsert(acc("u" + std::to_string(i), "", folder));
    ASSERT_TRUE(a);
    idsToRemove.push_back(a->id);
  }
  auto keep = st->Upsert(acc("keep"));
  ASSERT_TRUE(keep);

  // current: the index being removed; removing: Remove(current) has not answered yet.
  std::atomic<int> current{-1};
  std::atomic<bool> removing{false}, done{false};
  std::atomic<int64_t> answeredDuringDeletion{0}, reads{0};
  std::atomic<int64_t> slowestMs{0};
  std::thread reader([&] {
    while (!done.load()) {
      const int i = current.load();
      const bool before = removing.load();
      auto t0 = std::chrono::steady_clock::now();
      auto all = st->Accounts();
      auto k = st->Get(keep->id);
      const int64_t ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
      if (ms > slowestMs.load()) slowestMs = ms;
      reads++;
      EXPECT_TRUE(k.has_value());
      if (i < 0 || !before) continue;
      bool gone = true;
      for (const auto& a : all) gone &= a.id != idsToRemove[static_cast<size_t>(i)];
      if (!gone) continue;
      // The account was already gone (its save done) and its files were still being deleted:
      // the folder moved aside is there after the read was answered.
      bool deleting = false;
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(data + "/profiles", ec))
        deleting |= e.path().filename().string().starts_with(".removed-");
      if (deleting && removing.load() && current.load() == i) answeredDuringDeletion++;
    }
  });
  for (int i = 0; i < kAccounts; i++) {
    current = i;
    removing = true;
    ASSERT_TRUE(st->Remove(idsToRemove[static_cast<size_t>(i)]));
    removing = false;
  }
  done = true;
  reader.join();
  for (int i = 0; i < kAccounts; i++) EXPECT_FALSE(std::filesystem::exists(data + "/profiles/p" + std::to_string(i)));
  EXPECT_EQ(st->Accounts().size(), 1u);
  // Deleting under the lock would answer no read while the files are being deleted.
  EXPECT_GE(answeredDuringDeletion.load(), 20) << "reads: " << reads.load();
  EXPECT_LT(slowestMs.load(), 2000);
}

TEST_F(StoreFilesTest, FailedSaveReportsKeepsOldFileAndMemoryAndSkipsProfileDeletion) {
  auto st = open(tmp.path());
  std::string folder = tmp.sub("profiles/p1");
  std::filesystem::create_directories(folder);
  auto a = st->Upsert(acc("a", "", folder));
  ASSERT_TRUE(a);
  std::string before = readFile(file());
  {
    // Every write to a file fails meanwhile, so every save does.
    lanwo::testing::FileWritesFail writesFail;
    auto s = st->SetQuota(a->id, 3);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message().starts_with("写 store.json 失败: ")) << s.error().message();
    EXPECT_EQ(st->Get(a->id)->publishLimit, 3);
    auto r = st->Remove(a->id);
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::filesystem::exists(folder));
    EXPECT_TRUE(st->Accounts().empty());
  }
  EXPECT_EQ(readFile(file()), before);
  EXPECT_EQ(lanwo::testing::tempLeftovers(tmp.path()), std::vector<std::string>{});
  // Once saves work again, the next one writes everything.
  ASSERT_TRUE(st->Save());
  EXPECT_TRUE(open(tmp.path())->Accounts().empty());
}

// Recording a publish is one change and one save: when the save fails the file stays as it
// was and the caller is told.
TEST_F(StoreFilesTest, RecordPublishThatCannotSaveIsReportedAndLeavesTheFile) {
  auto st = open(tmp.path());
  auto a = st->Upsert(acc("acc0", "N"));
  ASSERT_TRUE(a);
  const std::string before = readFile(file());
  auto r = [&] {
    lanwo::testing::FileWritesFail writesFail;
    return st->RecordPublish("k", LedgerEntry{a->id, "N", "T", "", "2026-12-01 09:30"}, a->id);
  }();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("写 store.json 失败: "), std::string::npos) << r.error().message();
  EXPECT_EQ(readFile(file()), before);
  EXPECT_EQ(lanwo::testing::tempLeftovers(tmp.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace lanwo::mp
