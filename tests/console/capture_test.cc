// Network capture: masking rules, and the lines written for a real page's console requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/text.h"
#include "support/browser_env.h"
#include "support/files.h"
#include "support/wait.h"
#include "console/capture.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The masking rule shown by these pairs: a value is replaced by *** unless its name is on a kept
// list, which here includes action, lang, t and filename. Only the value changes, so Token keeps
// its capital. A bare flag and a pair with an empty name stay as they are, an empty piece between
// two ampersands is dropped, and the value starts at the first equals sign, so a=1=2 becomes
// a=***.
TEST(CaptureMask, Addresses) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/cgi-bin/x?action=list&token=123&lang=zh_CN", "https://h/cgi-bin/x?action=list&token=***&lang=zh_CN"},
      {"https://h/cgi-bin/x", "https://h/cgi-bin/x"},
      {"https://h/x?=abc&flag&&Token=1&t=2", "https://h/x?=abc&flag&Token=***&t=2"},
      {"https://h/x?a=1=2&filename=v.mp4", "https://h/x?a=***&filename=v.mp4"},
      {"https://h/x?", "https://h/x?"},
  };
  for (auto& [in, want] : cases) EXPECT_EQ(console::maskURL(in), want) << in;
}

// keysOf takes the body as a list of chunks and joins them before splitting into pairs: the ticket
// value cut into "s" and "ecret" comes out as one ***. Names are compared with their case, so
// filename=a.mp4 is kept while Filename=1 is masked. A body that is missing or only whitespace
// gives an empty string.
TEST(CaptureMask, Bodies) {
  EXPECT_EQ(console::keysOf({}), "");
  EXPECT_EQ(console::keysOf({"  \n "}), "");
  EXPECT_EQ(console::keysOf({"filename=a.mp4&ticket=s", "ecret&appmsgid=7"}), "filename=a.mp4&ticket=***&appmsgid=7");
  EXPECT_EQ(console::keysOf({"=x&&flag&Filename=1"}), "=x&flag&Filename=***");
  // For a multipart body only the field names are listed, never the contents. The third part, with
  // an indented header and an empty name, adds nothing to the list.
  std::string mp =
      "------b\r\nContent-Disposition: form-data; name=\"filename\"\r\n\r\nsecret-name\r\n"
      "------b\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n12345\r\n"
      "------b\r\n  Content-Disposition: form-data; name=\"\"\r\n\r\nx\r\n------b--\r\n";
  EXPECT_EQ(console::keysOf({mp}), "multipart[filename,token]");
}

TEST(CaptureMask, EventJSONMembersAndEscapes) {
  console::CaptureEvent e{"10:11:12", "", "http://h/cgi-bin/a?x=1&y=2", "", 200, "text/html"};
  EXPECT_EQ(toJSON(console::captureEventJSON(e)),
            R"({"at":"10:11:12","method":"","url":"http://h/cgi-bin/a?x=1\u0026y=2","status":200,"mime":"text/html"})");
  // A request event has status 0 and no mime, and both members are left out, just as the empty
  // postKeys was above. An empty method is still written.
  console::CaptureEvent r{"10:11:12", "POST", "u", "a=***", 0, ""};
  EXPECT_EQ(toJSON(console::captureEventJSON(r)), R"({"at":"10:11:12","method":"POST","url":"u","postKeys":"a=***"})");
}

TEST(CaptureBrowser, ConsoleRequestsWrittenMasked) {
  auto b = sharedBrowser();
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->Navigate(Context::background(), siteURL("/forms")));
  // Two directory levels that the test does not create itself; StartCapture has to cope with that.
  std::string dir = freshProfile() + "/capture/deeper";
  auto path = console::StartCapture(*b, dir);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(std::regex_match(fs::path(*path).filename().string(), std::regex(R"(capture-\d{8}-\d{6}\.jsonl)")))
      << *path;
  // The trailing 1 makes the script answer at once instead of handing back the promise;
  // window.sent tells when the requests are done.
  auto done = b->Eval(Context::background(), "window.sendAll().then(() => { window.sent = true; }); 1");
  ASSERT_TRUE(done);
  ASSERT_TRUE(b->WaitJS(Context::background(), "window.sent === true", 20s));
  // The last request reaches the writer on the connection's event thread.
  ASSERT_TRUE(waitUntil([&] { return readFile(*path).find("/mp/profile") != std::string::npos; }));
  std::ifstream f(*path);
  std::vector<Json> lines;
  std::string line;
  while (std::getline(f, line)) {
    auto j = parseJSON(line);
    ASSERT_TRUE(j) << line;
    lines.push_back(*j);
    // Checked on the raw line, because after parsing the escape is an ampersand again.
    EXPECT_EQ(line.find('&'), std::string::npos) << "written as \\u0026: " << line;
  }
  std::string o = siteURL("");
  std::vector<std::string> got;
  // Flattens a line to one string so that a mismatch prints readably. Answer lines have an empty
  // method, so their text starts with a space.
  for (auto& j : lines) {
    EXPECT_TRUE(std::regex_match(j["at"].get<std::string>(), std::regex(R"(\d\d:\d\d:\d\d)")));
    std::string desc = j["method"].get<std::string>() + " " + j["url"].get<std::string>();
    if (j.contains("postKeys")) desc += " [" + j["postKeys"].get<std::string>() + "]";
    if (j.contains("status")) desc += " " + std::to_string(j["status"].get<int>());
    if (j.contains("mime")) desc += " " + j["mime"].get<std::string>();
    got.push_back(desc);
  }
  // Order matters: each POST is followed by its answer, and the final GET has a request line only.
  std::vector<std::string> want = {
      "POST " + o + "/cgi-bin/appmsg?action=list&token=***&lang=zh_CN [filename=a.mp4&ticket=***&=x&flag]",
      " " + o + "/cgi-bin/appmsg?action=list&token=***&lang=zh_CN 200 application/json",
      "POST " + o + "/cgi-bin/upload?t=1&ticket=*** [multipart[filename,token]]",
      " " + o + "/cgi-bin/upload?t=1&ticket=*** 200 application/json",
      "GET " + o + "/mp/profile?token=***",
  };
  EXPECT_EQ(got, want);
}
