// Multipart forms sent by the HTTP client, read back by the form reader on a loopback server.
#include <gtest/gtest.h>

#include <mutex>

#include "http/client.h"
#include "http/multipart.h"
#include "http/server.h"

using namespace lanwo;

namespace {

// A server that keeps the last request's content type and body.
struct FormSink {
  // Guards the three fields below, which the server's handler writes and the test reads.
  std::mutex mu;
  std::string contentType, body;
  int requests = 0;
  // Declared last so that it is destroyed first, while the mutex and the strings that its handler
  // reaches through this still exist.
  std::unique_ptr<http::Server> srv;

  FormSink() {
    auto s = http::Server::create({}, [this](const http::Request& r) {
      std::lock_guard lk(mu);
      contentType = r.header("Content-Type");
      body = r.body;
      requests++;
      return http::Response::text(200, "ok");
    });
    // A constructor cannot use the ASSERT macros, which return from the function, so a server that
    // fails to start is reported by throwing.
    if (!s) throw std::runtime_error(s.error().message());
    srv = std::move(*s);
  }
};

http::ClientRequest formPost(const std::string& url, std::vector<http::FormPart> parts) {
  http::ClientRequest req;
  req.method = "POST";
  req.url = url;
  req.multipart = std::move(parts);
  return req;
}

}  // namespace

TEST(HttpMultipart, NamesTypesAndBytesArriveExactly) {
  // Opens with a NUL, line breaks and dashes that resemble the text around a boundary, so data cut
  // at the wrong place shows. The length of 10 keeps the bytes after the leading NUL.
  const std::string binary = std::string("\0\r\n--\r\n\r\n\xff", 10) + std::string(100000, 'b');
  struct Case {
    http::FormPart part;
    std::string name, filename, contentType;  // as read back
  };
  std::vector<Case> cases = {
      {{"token", "t k", "", ""}, "token", "", ""},
      {{"meta", "{}", "", "application/json"}, "meta", "", "application/json"},
      {{"file", binary, "a.png", "image/png"}, "file", "a.png", "image/png"},
      {{"file", binary, "say \"hi\" \\ ;x.jpg", "application/octet-stream"}, "file", "say \"hi\" \\ ;x.jpg",
       "application/octet-stream"},
      // A line break cannot end the header: it is sent percent-encoded.
      {{"file", "x", "a\r\nContent-Type: text/evil", "application/octet-stream"}, "file",
       "a%0D%0AContent-Type: text/evil", "application/octet-stream"},
      {{"na\"me\\", "v", "", ""}, "na\"me\\", "", ""},
      {{"名字", "值", "文件.txt", "text/plain; charset=utf-8"}, "名字", "文件.txt", "text/plain; charset=utf-8"},
  };
  FormSink sink;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.part.name + " / " + tc.part.filename);
    // The second part shows that the first one ended where it should; a misplaced end would
    // swallow or damage it.
    auto r = http::fetch(Context::background(), formPost(sink.srv->baseURL() + "/up", {tc.part, {"after", "2", "", ""}}));
    ASSERT_TRUE(r) << r.error().message();
    // Held only until the end of this round. The handler needs the same mutex, so keeping it
    // across the next fetch would block the answer.
    std::lock_guard lk(sink.mu);
    auto form = http::parseMultipart(sink.contentType, sink.body);
    ASSERT_TRUE(form) << form.error().message() << "\n" << sink.body.substr(0, 300);
    ASSERT_EQ(form->parts.size(), 2u);
    const auto& p = form->parts[0];
    EXPECT_EQ(p.name, tc.name);
    EXPECT_EQ(p.filename, tc.filename);
    EXPECT_EQ(p.contentType, tc.contentType);
    EXPECT_TRUE(p.data == tc.part.value) << p.data.size() << " bytes";
    // One header carries the name and file name; a second appears only when a type was given. The
    // count also shows that the file name with a line break added no header of its own.
    EXPECT_EQ(p.headers.items().size(), tc.contentType.empty() ? 1u : 2u);
    EXPECT_EQ(form->value("after"), "2");
  }
}

TEST(HttpMultipart, UnsafePartsAreRefusedBeforeSending) {
  struct Case {
    const char* why;
    http::FormPart part;
  };
  // The names with a NUL give their length explicitly (5 and 6 bytes), or the literals would end
  // at the NUL and the names would be ordinary ones.
  std::vector<Case> cases = {
      {"line break in the type", {"file", "x", "a.png", "image/png\r\nX-Evil: 1"}},
      {"NUL in the name", {std::string("fi\0le", 5), "x", "", ""}},
      {"NUL in the file name", {"file", "x", std::string("a\0.png", 6), ""}},
      {"empty name", {"", "x", "", ""}},
  };
  FormSink sink;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.why);
    auto r = http::fetch(Context::background(), formPost(sink.srv->baseURL() + "/up", {tc.part}));
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // message begins with the method and the URL.
    EXPECT_EQ(r.error().message().rfind("Post \"" + sink.srv->baseURL() + "/up\": ", 0), 0u) << r.error().message();
  }
  std::lock_guard lk(sink.mu);
  // The error alone would not show when the refusal came; a count of zero proves that no request
  // reached the handler.
  EXPECT_EQ(sink.requests, 0);
}
