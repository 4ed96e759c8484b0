// Error and Result: messages, wrapping, typed details, propagation macros.
#include "base/error.h"

#include "base/context.h"

#include <gtest/gtest.h>

namespace lanwo {
namespace {

struct Quota : ErrorDetail {
  explicit Quota(int l = 0) : left(l) {}
  int left;
};
struct Refusal : ErrorDetail {
  Refusal(int r = 0, std::string m = "") : ret(r), msg(std::move(m)) {}
  int ret;
  std::string msg;
};
// Adds nothing to its base; it exists to show that a detail can be looked up by its base type.
struct SpecialRefusal : Refusal {};

Status failQuota() { return Err(Error::withDetail("额度已用完", Quota(0))); }
Result<int> number(bool ok) {
  if (!ok) return Err(Error::withDetail("拒绝", Refusal(200003, "invalid session")));
  return 42;
}

// Three layers, each adding its own prefix the way callers do.
Status layer1() {
  // On failure the macro returns from this function with the prefix put before the message, so the
  // last line is reached only on success.
  LW_CHECK_WRAP(number(false), "查询失败: ");
  return {};
}
Status layer2() {
  // Passes the error on as it is, which is why this layer leaves no text in the final message.
  LW_CHECK(layer1());
  return {};
}
Result<std::string> layer3() {
  auto s = layer2();
  // Wraps by hand what the macro does above. Each prefix goes in front, so the outermost layer is
  // read first.
  if (!s) return Err(s.error().wrap("发表失败: "));
  return "unreachable";
}

TEST(Error, WrapKeepsTypedDetailThroughSeveralLayers) {
  auto r = layer3();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "发表失败: 查询失败: 拒绝");
  const Refusal* d = r.error().as<Refusal>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ret, 200003);
  EXPECT_EQ(d->msg, "invalid session");
  EXPECT_TRUE(r.error().is<Refusal>());
  EXPECT_FALSE(r.error().is<Quota>());
  // The lookup works from derived to base only: a plain Refusal must not pass for the more special
  // type.
  EXPECT_FALSE(r.error().is<SpecialRefusal>());
  EXPECT_FALSE(r.error().canceled());
}

TEST(Error, DetailKinds) {
  struct Case {
    std::string name;
    Error err;
    bool quota, refusal, special, canceled;
  };
  // canceled() is true for a cancel and for a passed deadline alike, also after wrapping; is<>()
  // is what tells the two apart.
  const std::vector<Case> cases = {
      {"plain", Error("x"), false, false, false, false},
      {"quota", failQuota().error(), true, false, false, false},
      {"derived detail found as its base", Error::withDetail("s", SpecialRefusal{}), false, true, true, false},
      {"canceled", canceledError().wrap("a: ").wrap("b: "), false, false, false, true},
      {"deadline", deadlineError().wrap("a: "), false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.is<Quota>(), c.quota);
    EXPECT_EQ(c.err.is<Refusal>(), c.refusal);
    EXPECT_EQ(c.err.is<SpecialRefusal>(), c.special);
    EXPECT_EQ(c.err.canceled(), c.canceled);
  }
  EXPECT_EQ(canceledError().wrap("打开浏览器失败: ").message(), "打开浏览器失败: context canceled");
  EXPECT_TRUE(deadlineError().is<DeadlineExceeded>());
  EXPECT_FALSE(deadlineError().is<Canceled>());
}

TEST(Error, WrapDoesNotChangeTheOriginal) {
  Error e = Error::withDetail("cause", Quota(3));
  // wrap returns a new error, so one cause can be wrapped in several ways without the results
  // affecting each other.
  Error w = e.wrap("p: ");
  EXPECT_EQ(e.message(), "cause");
  EXPECT_EQ(w.message(), "p: cause");
  EXPECT_EQ(w.detail(), e.detail());  // shared, immutable
  EXPECT_EQ(w.as<Quota>()->left, 3);
}

Result<int> twice(bool ok) {
  // Declares v from the value or returns the error at once. Using the macro twice in one function
  // must compile, and 42 + 42 gives the 84 expected below.
  LW_TRY(int v, number(ok));
  LW_TRY(auto w, number(ok));
  return v + w;
}

TEST(Error, TryMacroPassesValuesAndErrors) {
  auto good = twice(true);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 84);
  auto bad = twice(false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "拒绝");
  EXPECT_NE(bad.error().as<Refusal>(), nullptr);
}

TEST(Error, OkAndErrHelpers) {
  Status s = Ok();
  EXPECT_TRUE(s);
  Status f = Err("坏了");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "坏了");
  // An error made from text alone has no typed detail, so detail() is null and must be tested
  // before use.
  EXPECT_EQ(f.error().detail(), nullptr);
}

}  // namespace
}  // namespace lanwo
