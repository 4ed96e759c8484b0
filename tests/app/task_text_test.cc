// A task's JSON text joined from its lines' kept texts is byte for byte the encoding of the
// whole task, while it runs (the log growing past its bound) and once it has ended.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/task.h"
#include "support/wait.h"
#include "util.h"

using namespace lanwo;
using app::TaskManager;

namespace {

// Lets the test hand a running task one step at a time.
struct Steps {
  std::mutex mu;
  std::condition_variable cv;
  int allowed = 0;
  void allow() {
    std::lock_guard lk(mu);
    allowed++;
    cv.notify_all();
  }
  void waitFor(int step) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return allowed >= step; });
  }
};

std::string wholeEncoding(TaskManager& m, const std::string& id) { return toJSON(app::taskJSON(*m.Get(id))); }

TEST(TaskText, JoinedTextIsTheWholeEncodingByteForByte) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // logged at each step, one step after another
    bool fails;
  };
  const std::string awkward = "引号\" 反斜杠\\ 控制\x01\x1f\b\f\n\r\t <>& \u2028 😀 bad\xff";
  std::vector<std::string> many;
  for (int i = 1; i <= 2100; i++) many.push_back("行 " + std::to_string(i) + (i % 7 ? "" : awkward));
  const std::vector<Case> cases = {
      {"no lines", {}, false},
      {"awkward texts", {awkward, "", "普通一行"}, false},
      {"past the bound of the log", many, false},
      {"a failure line at the end", {"准备", awkward}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Steps steps;
    TaskManager m;
    // Whatever way the case ends, the task is let run to its end before the manager waits for it.
    struct LetGo {
      Steps& s;
      ~LetGo() {
        std::lock_guard lk(s.mu);
        s.allowed = 1 << 30;
        s.cv.notify_all();
      }
    } letGo{steps};
    const size_t n = c.lines.size();
    const std::string id = m.Start("batch", "标题 \"<&>\" 😀", [&](const Ctx&, const Logger& log) -> Result<std::string> {
      for (size_t i = 0; i < n; i++) {
        steps.waitFor(static_cast<int>(i) + 1);
        log(c.lines[i]);
      }
      steps.waitFor(static_cast<int>(n) + 1);
      if (c.fails) return Err("失败了 " + awkward);
      return std::string("完成 " + awkward);
    });
    EXPECT_EQ(**m.GetJSON(id), wholeEncoding(m, id));
    for (size_t i = 0; i < n; i++) {
      steps.allow();
      const size_t want = std::min(i + 1, TaskManager::kMaxLogLines);
      ASSERT_TRUE(lanwo::testing::waitUntil([&] {
        auto t = m.Get(id);
        return t->logs.size() == want && t->logs.back().text == c.lines[i];
      }, std::chrono::seconds(30)));
      // Every line while the log is short, then now and then.
      if (i < 20 || i % 97 == 0 || i + 1 >= n) {
        EXPECT_EQ(**m.GetJSON(id), wholeEncoding(m, id)) << "line " << i;
      }
    }
    steps.allow();
    ASSERT_TRUE(lanwo::testing::waitUntil([&] { return m.Get(id)->status != "running"; }, std::chrono::seconds(30)));
    EXPECT_EQ(m.Get(id)->status, c.fails ? "failed" : "success");
    EXPECT_EQ(**m.GetJSON(id), wholeEncoding(m, id));
  }
}

}  // namespace
