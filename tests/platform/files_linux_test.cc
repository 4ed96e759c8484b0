// Saving whole files: concurrent saves of one path by many threads while others read it, the
// modes a save leaves, and what a failing save leaves behind. Real files in a temporary
// folder, real threads.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/files.h"
#include "support/files.h"

namespace lanwo::platform {
namespace {

using lanwo::testing::TempDir;
using lanwo::testing::tempLeftovers;

// Writer w's whole document: a JSON object whose every member names the writer, of a size
// that differs by writer (tens of KiB, so a write is not one atomic page).
std::string documentOf(int w) {
  std::string text = "{\n  \"writer\": " + std::to_string(w) + ",\n  \"lines\": [\n";
  const int lines = 400 + 37 * w;
  for (int i = 0; i < lines; ++i) {
    text += "    \"writer " + std::to_string(w) + " line " + std::to_string(i) + "\"";
    text += i + 1 < lines ? ",\n" : "\n";
  }
  text += "  ]\n}\n";
  return text;
}

TEST(SaveFile, ConcurrentSavesOfOnePathLeaveOneWholeDocument) {
  struct Case {
    int writers;
    int iterations;
  };
  const Case cases[] = {{2, 200}, {8, 50}, {16, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.writers) + " writers x " + std::to_string(c.iterations));
    TempDir dir;
    const std::string path = dir.sub("store.json");
    std::vector<std::string> docs;
    for (int w = 0; w < c.writers; ++w) docs.push_back(documentOf(w));
    const std::string initial = documentOf(c.writers);
    const std::set<std::string> known = [&] {
      std::set<std::string> k(docs.begin(), docs.end());
      k.insert(initial);
      return k;
    }();
    ASSERT_TRUE(saveFile(path, initial, FileMode::OwnerOnly));

    std::atomic<int> saveFailures{0};
    std::atomic<int> writersLeft{c.writers};
    std::atomic<int> reads{0};
    std::atomic<int> badReads{0};
    std::string firstBad;
    std::mutex badMu;
    std::vector<std::thread> threads;
    for (int w = 0; w < c.writers; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < c.iterations; ++i)
          if (!saveFile(path, docs[static_cast<size_t>(w)], FileMode::OwnerOnly)) saveFailures++;
        writersLeft--;
      });
    }
    for (int r = 0; r < 2; ++r) {
      threads.emplace_back([&] {
        // Reads while any writer saves, and at least a few times.
        for (int n = 0; writersLeft.load() > 0 || n < 5; ++n) {
          auto text = readSmallFile(path, 16 << 20);
          reads++;
          if (!text || !known.contains(*text) || !parseJSON(*text)) {
            badReads++;
            std::lock_guard lk(badMu);
            if (firstBad.empty()) firstBad = text ? text->substr(0, 200) : text.error().message();
          }
        }
      });
    }
    for (auto& t : threads) t.join();

    EXPECT_EQ(saveFailures.load(), 0);
    EXPECT_EQ(badReads.load(), 0) << "of " << reads.load() << " reads; first: " << firstBad;
    auto final = readSmallFile(path, 16 << 20);
    ASSERT_TRUE(final) << final.error().message();
    EXPECT_TRUE(parseJSON(*final));
    EXPECT_NE(std::find(docs.begin(), docs.end(), *final), docs.end()) << final->substr(0, 200);
    EXPECT_EQ(tempLeftovers(dir.path()), std::vector<std::string>{});
  }
}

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

TEST(SaveFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    // Returns the save's result; the folder and the old file are in place beforehand.
    std::function<Status(const std::string& path)> save;
    const char* messageHas;
  };
  const Case cases[] = {
      {"write fails",
       [](const std::string& path) {
         lanwo::testing::FileWritesFail writesFail;
         return saveFile(path, "{\"new\": true}\n", FileMode::OwnerOnly);
       },
       "write "},
      {"a folder in the way of the target",
       [](const std::string& path) {
         std::filesystem::create_directories(path + ".d/inner");
         return saveFile(path + ".d", "{\"new\": true}\n", FileMode::OwnerOnly);
       },
       "rename "},
      {"no such folder",
       [](const std::string& path) { return saveFile(path + ".missing/x.json", "{}", FileMode::OwnerOnly); },
       "open "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.sub("f.json");
    ASSERT_TRUE(saveFile(path, "{\"old\": true}\n", FileMode::OwnerOnly));
    auto s = c.save(path);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find(c.messageHas), std::string::npos) << s.error().message();
    EXPECT_EQ(lanwo::testing::readFile(path), "{\"old\": true}\n");
    EXPECT_EQ(tempLeftovers(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace lanwo::platform
