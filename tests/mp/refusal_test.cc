// A console refusal (base_resp.ret not 0) read the same way by every call: the code, the
// action, the answer kept (cut to 500 characters) and the invalid-session codes recognised.
// Each call keeps its own wording: the calls made through callJSON replace the console's
// text of an invalid session by the session-expired text, the material list and the cover
// upload show the console's text.
#include <gtest/gtest.h>

#include <functional>

#include "base/text.h"
#include "support/protocol.h"
#include "mp/client.h"

using namespace lanwo;
using namespace lanwo::testing;

namespace {

struct Call {
  const char* action;
  bool sessionText;  // an invalid session reads as the session-expired text
  std::function<Status(mp::Client&, const std::string& coverFile)> run;
};

std::vector<Call> calls() {
  return {
      {"获取视频素材列表", false,
       [](mp::Client& c, const std::string&) -> Status {
         LW_CHECK(c.ListVideoMaterials(bg()));
         return Ok();
       }},
      {"上传封面", false,
       [](mp::Client& c, const std::string& cover) -> Status {
         LW_CHECK(c.UploadImage(bg(), cover));
         return Ok();
       }},
      {"创建草稿", true,
       [](mp::Client& c, const std::string&) -> Status {
         mp::Article a;
         a.Title = "t";
         a.Content = "c";
         LW_CHECK(c.CreateDraft(bg(), a));
         return Ok();
       }},
      {"提交发布", true,
       [](mp::Client& c, const std::string&) -> Status {
         LW_CHECK(c.PublishDraft(bg(), "1"));
         return Ok();
       }},
      {"获取公众号列表", true,
       [](mp::Client& c, const std::string&) -> Status {
         LW_CHECK(c.ListSwitchable(bg()));
         return Ok();
       }},
      {"切换公众号", true,
       [](mp::Client& c, const std::string&) -> Status {
         LW_CHECK(c.SwitchTo(bg(), "gh_x"));
         return Ok();
       }},
  };
}

}  // namespace

TEST(Refusal, EveryCallReadsBaseRespAlike) {
  TempDir dir;
  writeFile(dir.sub("c.png"), "png");
  const std::string pad(600, 'p');
  struct Answer {
    const char* name;
    std::string body;
    int64_t ret;
    std::string consoleText;
    bool invalid;
  };
  std::vector<Answer> answers = {
      {"invalid session, code as text, long answer",
       R"({"base_resp":{"ret":"200003","err_msg":"invalid session"},"pad":")" + pad + "\"}", 200003,
       "invalid session", true},
      {"invalid session -6", R"({"base_resp":{"ret":-6,"err_msg":""}})", -6, "", true},
      {"other refusal", R"({"base_resp":{"ret":-1,"err_msg":"系统繁忙"}})", -1, "系统繁忙", false},
  };
  for (const auto& call : calls()) {
    for (const auto& ans : answers) {
      SCOPED_TRACE(std::string(call.action) + " / " + ans.name);
      Recorder srv([&](const http::Request&) { return jsonAnswer(ans.body); });
      auto c = localClient(srv.base(), "tk");
      auto st = call.run(c, dir.sub("c.png"));
      ASSERT_FALSE(st);
      EXPECT_EQ(srv.requests().size(), 1u);
      const auto* api = st.error().as<mp::APIError>();
      ASSERT_NE(api, nullptr) << st.error().message();
      EXPECT_EQ(api->Ret, ans.ret);
      EXPECT_EQ(api->Action, call.action);
      EXPECT_EQ(api->InvalidSession(), ans.invalid);
      EXPECT_EQ(mp::invalidSession(st.error()), ans.invalid);
      EXPECT_EQ(api->Body, cutText(ans.body, 500));
      std::string text = ans.invalid && call.sessionText ? std::string(mp::kSessionExpiredMsg) : ans.consoleText;
      std::string want = text.empty() ? fmt::format("{}失败（ret={}）", call.action, ans.ret)
                                      : fmt::format("{}失败：{}（ret={}）", call.action, text, ans.ret);
      EXPECT_EQ(st.error().message(), want);
    }
  }
}

TEST(Refusal, RetZeroOrMissingIsNoRefusal) {
  // The same answers through every call: no refusal, whatever else the call then finds missing.
  for (const std::string body : {R"({"base_resp":{"ret":0,"err_msg":"bad"}})", R"({"base_resp":{"err_msg":"bad"}})",
                                 R"({"base_resp":"ret=1"})", R"({})"}) {
    TempDir dir;
    writeFile(dir.sub("c.png"), "png");
    for (const auto& call : calls()) {
      SCOPED_TRACE(std::string(call.action) + " / " + body);
      Recorder srv([&](const http::Request&) { return jsonAnswer(body); });
      auto c = localClient(srv.base(), "tk");
      auto st = call.run(c, dir.sub("c.png"));
      if (!st) {
        EXPECT_EQ(st.error().as<mp::APIError>(), nullptr) << st.error().message();
      }
    }
  }
}
