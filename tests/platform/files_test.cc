// Whole files on every system: concurrent saves of one path by many threads while others
// read it, what a failing save leaves behind, bounded reading of regular files only, renaming
// without replacing, resolving paths and making folders. Real files in a temporary folder,
// real threads.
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

using lanwo::testing::fsPath;
using lanwo::testing::readFile;
using lanwo::testing::TempDir;
using lanwo::testing::tempLeftovers;
using lanwo::testing::writeFile;

// Writer w's whole document: a JSON object whose every member names the writer, of a size
// that differs by writer (tens of KiB, so a write is not one atomic page).
std::string documentOf(int w) {
  std::string text = "{\n  \"writer\": " + std::to_string(w) + ",\n  \"lines\": [\n";
  // The length grows by 37 lines per writer, so writer 0 has 400 lines and writer 16 has 992.
  // Different lengths make a short write over a longer text, or a cut one, show up as a text that
  // matches no document.
  const int lines = 400 + 37 * w;
  for (int i = 0; i < lines; ++i) {
    text += "    \"writer " + std::to_string(w) + " line " + std::to_string(i) + "\"";
    // JSON allows no comma after the last element, and the readers parse what they read, so the
    // last line gets a bare newline.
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
  // More writers get fewer rounds, which keeps the work similar: 400, 400 and 320 saves in all.
  const Case cases[] = {{2, 200}, {8, 50}, {16, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.writers) + " writers x " + std::to_string(c.iterations));
    TempDir dir;
    const std::string path = dir.sub("store.json");
    std::vector<std::string> docs;
    for (int w = 0; w < c.writers; ++w) docs.push_back(documentOf(w));
    // The starting text carries a number no writer thread has (2 when the writers are 0 and 1), so
    // it can be told apart from everything saved later.
    const std::string initial = documentOf(c.writers);
    // Every text a reader may rightly see. The starting one belongs here because a read can come
    // before the first save finishes. The set is const once built, so the reader threads share it
    // without a lock.
    const std::set<std::string> known = [&] {
      std::set<std::string> k(docs.begin(), docs.end());
      k.insert(initial);
      return k;
    }();
    // Saved before any thread starts, so that a reader finding no file is always a failure and not
    // just early.
    ASSERT_TRUE(saveFile(path, initial, FileMode::OwnerOnly));

    // The threads only count failures, and the checks wait until after the joins. An ASSERT that
    // returned while threads were still joinable would end the whole program through
    // std::terminate.
    std::atomic<int> saveFailures{0};
    std::atomic<int> writersLeft{c.writers};
    std::atomic<int> reads{0};
    std::atomic<int> badReads{0};
    std::string firstBad;
    std::mutex badMu;
    std::vector<std::thread> threads;
    for (int w = 0; w < c.writers; ++w) {
      // w is captured by value because the loop goes on changing it. The rest is captured by
      // reference and outlives the threads, which are joined within this round.
      threads.emplace_back([&, w] {
        for (int i = 0; i < c.iterations; ++i)
          if (!saveFile(path, docs[static_cast<size_t>(w)], FileMode::OwnerOnly)) saveFailures++;
        // Counted down once per writer, after its last save, whether or not its saves succeeded.
        // The readers loop on this, so skipping it would keep them running forever.
        writersLeft--;
      });
    }
    for (int r = 0; r < 2; ++r) {
      threads.emplace_back([&] {
        // Reads while any writer saves, and at least a few times.
        for (int n = 0; writersLeft.load() > 0 || n < 5; ++n) {
          // The limit is 16 MiB, far above the largest document, so size is never a reason for a
          // read to fail here.
          auto text = readSmallFile(path, 16 << 20);
          reads++;
          // The order matters: text is dereferenced only once it is known to hold a value. A
          // failed read counts as bad too, since a save must not leave a moment when the path is
          // missing or cannot be opened.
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
    // Looks in docs rather than known: after all the saves the starting text must be gone, and one
    // writer's document must be there whole.
    EXPECT_NE(std::find(docs.begin(), docs.end(), *final), docs.end()) << final->substr(0, 200);
    EXPECT_EQ(tempLeftovers(dir.path()), std::vector<std::string>{});
  }
}

TEST(SaveFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    // Returns the save's result; the folder and the old file are in place beforehand.
    std::function<Status(const std::string& path)> save;
    // Names the step expected to fail, so a save that fails early for some other reason does not
    // pass.
    const char* messageHas;
  };
  const Case cases[] = {
      {"a folder in the way of the target",
       [](const std::string& path) {
         // The folder holds another one, so it is not empty and a rename cannot replace it. The
         // failure comes at the rename, after the temporary file has been made, which is what
         // gives the leftovers check below something to catch.
         std::filesystem::create_directories(fsPath(path + ".d/inner"));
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
    EXPECT_EQ(readFile(path), "{\"old\": true}\n");
    EXPECT_EQ(tempLeftovers(dir.path()), std::vector<std::string>{});
  }
}

TEST(SaveFile, BothModesWriteTheWholeTextAndReplaceAnOldOne) {
  for (FileMode mode : {FileMode::OwnerOnly, FileMode::Shared}) {
    TempDir dir;
    const std::string path = dir.sub("f.json");
    // The sizes go 3, 300000, 0 bytes over the same path, so the file has to grow and then shrink.
    // Old bytes left behind by the empty save would fail the comparison.
    for (const std::string& text : std::vector<std::string>{"{}\n", std::string(300000, 'x'), ""}) {
      ASSERT_TRUE(saveFile(path, text, mode));
      EXPECT_EQ(readFile(path), text);
    }
    EXPECT_EQ(tempLeftovers(dir.path()), std::vector<std::string>{});
  }
}

TEST(ReadSmallFile, TakesWholeRegularFilesWithinTheLimitOnly) {
  struct Case {
    const char* name;
    std::string content;  // written at "f" unless folder
    bool folder;          // "f" is a folder instead
    bool missing;         // nothing at "f"
    // Inclusive: 4096 bytes pass a limit of 4096 and 4097 do not, and an empty file passes a limit
    // of 0.
    int64_t limit;
    bool ok;
    bool tooLarge;
    // At most one of ok, tooLarge and fileMissing is set. The folder case sets none, so its error
    // must be of neither type.
    bool fileMissing;
  };
  const Case cases[] = {
      {"small file", "hello", false, false, 100, true, false, false},
      {"exactly the limit", std::string(4096, 'a'), false, false, 4096, true, false, false},
      {"one byte over", std::string(4097, 'a'), false, false, 4096, false, true, false},
      {"empty file", "", false, false, 0, true, false, false},
      {"a folder", "", true, false, 100, false, false, false},
      {"missing", "", false, true, 100, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.sub("f");
    if (c.folder) std::filesystem::create_directory(fsPath(path));
    else if (!c.missing) writeFile(path, c.content);
    auto r = readSmallFile(path, c.limit);
    // An ASSERT, because the code below relies on it: past the continue, r is known to hold an
    // error.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
    if (r) {
      EXPECT_EQ(*r, c.content);
      continue;
    }
    EXPECT_EQ(r.error().is<FileTooLarge>(), c.tooLarge) << r.error().message();
    EXPECT_EQ(r.error().is<FileMissing>(), c.fileMissing) << r.error().message();
    if (c.tooLarge) {
      // The error carries the file's real size, 4097 in the one case that gets here, not the
      // limit.
      EXPECT_EQ(r.error().as<FileTooLarge>()->size, static_cast<int64_t>(c.content.size()));
    }
    if (!c.tooLarge) {
      EXPECT_NE(r.error().message().find(path), std::string::npos) << r.error().message();
    }
  }
}

TEST(RenameNoReplace, MovesOnlyToAFreeName) {
  struct Case {
    const char* name;
    bool targetExists;
  };
  const Case cases[] = {{"free name", false}, {"taken name", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.sub("from"), "new");
    if (c.targetExists) writeFile(dir.sub("to"), "old");
    auto s = renameNoReplace(dir.sub("from"), dir.sub("to"));
    EXPECT_EQ(s.has_value(), !c.targetExists);
    if (!s) {
      EXPECT_TRUE(s.error().is<FileExists>()) << s.error().message();
    }
    EXPECT_EQ(readFile(dir.sub("to")), c.targetExists ? "old" : "new");
    // The source is still there exactly when the move was refused, so a refusal loses neither
    // file: "from" stays and "to" keeps "old".
    EXPECT_EQ(std::filesystem::exists(fsPath(dir.sub("from"))), c.targetExists);
  }
}

TEST(RealPath, ResolvesDotsAndAnswersEmptyForWhatIsNotThere) {
  TempDir dir;
  writeFile(dir.sub("a/b/f.txt"), "x");
  // The expected paths are built on the resolved folder, since the temporary folder's own path may
  // itself run through a link.
  const std::string root = realPath(dir.path());
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(root.find('\\'), std::string::npos) << root;
  struct Case {
    std::string path;
    std::string want;  // relative to root; "-" for empty
  };
  const Case cases[] = {
      {dir.sub("a/b/f.txt"), "/a/b/f.txt"},
      {dir.sub("a/./b/../b/f.txt"), "/a/b/f.txt"},
      {dir.sub("a/b"), "/a/b"},
      {dir.sub("a/missing"), "-"},
      {dir.sub("a/b/f.txt/x"), "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The marker keeps "no such path" apart from a path relative to root, as an empty want would
    // give root itself.
    EXPECT_EQ(realPath(c.path), c.want == "-" ? "" : root + c.want);
  }
}

TEST(MakeDirs, MakesEveryMissingFolderAndRefusesAFileInTheWay) {
  TempDir dir;
  writeFile(dir.sub("file"), "x");
  struct Case {
    std::string path;
    bool ok;
  };
  // The cases share one folder and run in order: "a/b" exists already only because "a/b/c/d" was
  // made just before it.
  const Case cases[] = {
      {dir.sub("one"), true},
      {dir.sub("a/b/c/d"), true},
      {dir.sub("a/b"), true},  // exists already
      {dir.path(), true},
      {dir.sub("file"), false},
      {dir.sub("file/sub"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto s = makeDirs(c.path);
    EXPECT_EQ(s.has_value(), c.ok) << (s ? "" : s.error().message());
    if (c.ok) {
      EXPECT_TRUE(std::filesystem::is_directory(fsPath(c.path)));
    }
    if (!s) {
      // The message must hold the path that was asked for, so for "file/sub" naming only the file
      // in the way is not enough.
      EXPECT_NE(s.error().message().find(c.path), std::string::npos) << s.error().message();
    }
  }
}

}  // namespace
}  // namespace lanwo::platform
