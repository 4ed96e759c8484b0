// Context: cancellation tree, deadlines, interruptible sleeps and wake-up callbacks.
#include "base/context.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace lanwo {
namespace {

using namespace std::chrono_literals;

enum class Why { None, Canceled, Deadline };

// Reduces a context's error to one of three causes and checks the exact message on the way. None
// means that the context has not ended.
Why why(const Ctx& c) {
  auto e = c->err();
  if (!e) return Why::None;
  if (e->is<DeadlineExceeded>()) {
    EXPECT_EQ(e->message(), "context deadline exceeded");
    return Why::Deadline;
  }
  EXPECT_TRUE(e->is<Canceled>());
  EXPECT_EQ(e->message(), "context canceled");
  return Why::Canceled;
}

// Runs f on its own thread; false when it has not finished within the limit (a hang).
bool finishesWithin(std::function<void()> f, Duration limit) {
  // The promise is shared with the thread because that thread is detached and may still finish
  // after this function has given up waiting. A future from std::async would not do: its
  // destructor would wait for the hung call.
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  std::thread([f = std::move(f), done] {
    f();
    done->set_value();
  }).detach();
  return fut.wait_for(limit) == std::future_status::ready;
}

TEST(Context, BackgroundIsNeverDone) {
  auto bg = Context::background();
  EXPECT_FALSE(bg->done());
  EXPECT_FALSE(bg->err());
  EXPECT_TRUE(bg->check());
  EXPECT_FALSE(bg->deadline());
  EXPECT_FALSE(bg->remaining());
  // Each call hands out the same context, so nothing may ever cancel it.
  EXPECT_EQ(bg, Context::background());
}

TEST(Context, CancellationFlowsDownTheTreeOnly) {
  // root -> a -> a1, a2 ; root -> b
  auto [root, cancelRoot] = Context::withCancel(Context::background());
  auto [a, cancelA] = Context::withCancel(root);
  auto [a1, cancelA1] = Context::withCancel(a);
  auto [a2, cancelA2] = Context::withTimeout(a, 1h);
  auto [b, cancelB] = Context::withCancel(root);

  struct Step {
    CancelFn* cancel;
    std::vector<Ctx> nowDone;
    std::vector<Ctx> stillLive;
  };
  std::vector<Step> steps = {
      {&cancelA1, {a1}, {root, a, a2, b}},
      {&cancelA, {a, a1, a2}, {root, b}},
      {&cancelA, {a, a1, a2}, {root, b}},  // a second cancel changes nothing
      {&cancelRoot, {root, a, a1, a2, b}, {}},
  };
  // The steps build on each other, so a context ended in one step stays ended in the next. a2 has
  // an hour left when its parent is cancelled and must therefore report Canceled, not Deadline.
  for (size_t i = 0; i < steps.size(); i++) {
    SCOPED_TRACE(i);
    (*steps[i].cancel)();
    for (auto& c : steps[i].nowDone) {
      EXPECT_TRUE(c->done());
      EXPECT_EQ(why(c), Why::Canceled);
      EXPECT_FALSE(c->check());
      EXPECT_TRUE(c->check().error().canceled());
    }
    for (auto& c : steps[i].stillLive) EXPECT_FALSE(c->done());
  }
  EXPECT_FALSE(Context::background()->done());
}

TEST(Context, ChildOfADoneParentIsBornDone) {
  auto [p, cancel] = Context::withCancel(Context::background());
  cancel();
  // The parent will send no further signal, so the child has to take over its state while it is
  // being created.
  auto [c, cc] = Context::withCancel(p);
  EXPECT_TRUE(c->done());
  EXPECT_EQ(why(c), Why::Canceled);
}

TEST(Context, DeadlineFiresWithoutPollingAndReachesChildren) {
  auto [t, cancel] = Context::withTimeout(Context::background(), 100ms);
  auto [child, cc] = Context::withCancel(t);
  // Filled in by the callback alone, so the wait below succeeds only if the context ends by
  // itself, without a call to done() or err() to trigger it.
  std::promise<void> fired;
  auto fut = fired.get_future();
  // Nobody looks at the context: only its callback tells that it ended.
  t->onDone([&] { fired.set_value(); });
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(why(t), Why::Deadline);
  // waitUntil returns true when the context ended before the given time; the 10 seconds are just a
  // bound for slow machines. The child set no deadline of its own and reports the parent's.
  EXPECT_TRUE(child->waitUntil(Clock::now() + 10s));
  EXPECT_EQ(why(child), Why::Deadline);
  EXPECT_EQ(child->deadline(), t->deadline());
  // Once the deadline has passed, the time left stays at zero and does not turn negative.
  EXPECT_EQ(t->remaining(), Duration::zero());
  // Cancelling afterwards keeps the first cause.
  cancel();
  EXPECT_EQ(why(t), Why::Deadline);
}

TEST(Context, EarlierDeadlineWins) {
  auto [outer, co] = Context::withTimeout(Context::background(), 1h);
  // A later deadline of the child gives way to the parent's.
  auto [later, cl] = Context::withTimeout(outer, 2h);
  EXPECT_EQ(later->deadline(), outer->deadline());
  // An earlier one fires on its own and leaves the parent alone.
  auto [inner, ci] = Context::withTimeout(outer, 50ms);
  EXPECT_LT(*inner->deadline(), *outer->deadline());
  EXPECT_TRUE(inner->waitUntil(Clock::now() + 10s));
  EXPECT_EQ(why(inner), Why::Deadline);
  EXPECT_FALSE(outer->done());
  EXPECT_FALSE(later->done());
  auto left = outer->remaining();
  ASSERT_TRUE(left);
  // An hour was set a moment ago; the ten minutes of slack keep a slow machine from failing the
  // test.
  EXPECT_GT(*left, 50min);
  EXPECT_LE(*left, 1h);
}

TEST(Context, DeadlineInThePastEndsAtOnce) {
  auto [c, cancel] = Context::withDeadline(Context::background(), Clock::now() - 1s);
  // Waiting, instead of testing done() right away, leaves room for the end to arrive shortly after
  // withDeadline returns.
  EXPECT_TRUE(c->waitUntil(Clock::now() + 10s));
  EXPECT_EQ(why(c), Why::Deadline);
}

TEST(Context, ParentCancelledBeforeItsDeadlineGivesCanceled) {
  auto [p, cancel] = Context::withTimeout(Context::background(), 1h);
  auto [c, cc] = Context::withCancel(p);
  // The hour is nowhere near over, so the explicit cancel is the first cause, and the child takes
  // it over from the parent.
  cancel();
  EXPECT_EQ(why(p), Why::Canceled);
  EXPECT_EQ(why(c), Why::Canceled);
}

TEST(Context, SleepFor) {
  struct Case {
    std::string name;
    Duration timeout;      // 0: no deadline
    Duration cancelAfter;  // 0: never cancelled
    Duration sleep;
    Why want;
  };
  const std::vector<Case> cases = {
      {"runs to its end", 0ns, 0ns, 30ms, Why::None},
      {"cut short by cancel", 0ns, 50ms, 60s, Why::Canceled},
      {"cut short by the deadline", 80ms, 0ns, 60s, Why::Deadline},
      {"zero length", 0ns, 0ns, 0ns, Why::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = c.timeout > 0ns ? Context::withTimeout(Context::background(), c.timeout)
                                         : Context::withCancel(Context::background());
    // Stays without a thread in the cases that cancel nothing, hence the joinable() test further
    // down.
    std::thread canceller;
    if (c.cancelAfter > 0ns)
      canceller = std::thread([&, cancel = cancel] {
        std::this_thread::sleep_for(c.cancelAfter);
        cancel();
      });
    auto start = Clock::now();
    Status s = sleepFor(ctx, c.sleep);
    auto took = Clock::now() - start;
    // Joined before the checks, because a failed ASSERT leaves the test and destroying a thread
    // that is still joinable ends the program.
    if (canceller.joinable()) canceller.join();
    if (c.want == Why::None) {
      EXPECT_TRUE(s);
      // Only the lower bound is checked, since a busy machine may wake the sleeper late.
      EXPECT_GE(took, c.sleep);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().is<DeadlineExceeded>(), c.want == Why::Deadline);
      EXPECT_EQ(s.error().is<Canceled>(), c.want == Why::Canceled);
      EXPECT_LT(took, 20s);  // far from the 60 s asked for
    }
  }
}

TEST(Context, SleepOnADoneContextReturnsAtOnce) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  auto start = Clock::now();
  auto s = sleepFor(ctx, 60s);
  EXPECT_LT(Clock::now() - start, 20s);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is<Canceled>());
}

TEST(Context, OnDoneCallbacks) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::atomic<int> a{0}, b{0};
  uint64_t ida = ctx->onDone([&] { a++; });
  uint64_t idb = ctx->onDone([&] { b++; });
  // An id of 0 is never handed out here, and two registrations get different ids, so removing one
  // cannot hit the other.
  EXPECT_NE(ida, 0u);
  EXPECT_NE(ida, idb);
  ctx->removeOnDone(idb);
  EXPECT_EQ(a, 0);
  cancel();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  cancel();
  EXPECT_EQ(a, 1);  // once only

  // Registered after the end: runs at once, on this thread.
  std::thread::id ranOn;
  // ranOn begins as the id that belongs to no thread, so finding this thread's id in it right
  // after the call proves that the callback has already run.
  uint64_t late = ctx->onDone([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  ctx->removeOnDone(late);  // harmless
  ctx->removeOnDone(12345);
}

TEST(Context, OnDoneGuardUnregisters) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::atomic<int> n{0};
  { OnDoneGuard g(ctx, [&] { n++; }); }
  // The guard above ended with its block and took its callback with it. Only this one is left at
  // the cancel, so n becomes 10 and not 11.
  OnDoneGuard kept(ctx, [&] { n += 10; });
  cancel();
  EXPECT_EQ(n, 10);
}

TEST(Context, RemoveOnDoneWaitsForARunningCallback) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::promise<void> started;
  std::atomic<bool> finished{false};
  uint64_t id = ctx->onDone([&] {
    started.set_value();
    std::this_thread::sleep_for(300ms);
    finished = true;
  });
  std::thread t([&, cancel = cancel] { cancel(); });
  // Makes sure the callback is in the middle of its run when it is removed. removeOnDone must then
  // block for the rest of the 300 ms, so that a caller may free what the callback uses as soon as
  // it returns.
  started.get_future().wait();
  ctx->removeOnDone(id);
  EXPECT_TRUE(finished);
  t.join();
}

TEST(Context, CallbackMayOwnTheLastReferenceToAChild) {
  // A callback that holds a child context: running it, removing it, or dropping it after the
  // run destroys the child, which unregisters itself from the parent. None of that may hang.
  struct Case {
    std::string name;
    bool cancelParent;
  };
  for (const auto& c : std::vector<Case>{{"callback run and dropped", true}, {"callback removed", false}}) {
    SCOPED_TRACE(c.name);
    auto [parent, cancel] = Context::withCancel(Context::background());
    // Watches the child without keeping it alive. After the inner block the callback's copy still
    // holds it, and once the callback has been run or removed that copy must be gone as well.
    std::weak_ptr<Context> weakChild;
    uint64_t id;
    {
      auto [child, cc] = Context::withCancel(parent);
      weakChild = child;
      id = parent->onDone([child = child] { (void)child->done(); });
    }
    EXPECT_FALSE(weakChild.expired());
    bool ok = finishesWithin(
        [&, cancel = cancel] {
          if (c.cancelParent) cancel();
          else parent->removeOnDone(id);
        },
        10s);
    ASSERT_TRUE(ok) << "hang";
    EXPECT_TRUE(weakChild.expired());
  }
}

TEST(Context, CallbackDroppingTheLastReferenceToItsContextDoesNotHang) {
  auto [parent, cancel] = Context::withCancel(Context::background());
  // The cell holds the child and the child's callback holds the cell, so the child outlives the
  // block below. The cycle is broken when the callback empties the cell, while the child is still
  // busy ending.
  auto holder = std::make_shared<Ctx>();
  {
    auto [child, cc] = Context::withCancel(parent);
    *holder = child;
    child->onDone([holder] { holder->reset(); });
  }
  ASSERT_TRUE(finishesWithin([cancel = cancel] { cancel(); }, 10s)) << "hang";
  EXPECT_FALSE(*holder);
}

TEST(Context, ManyThreadsCancelAndRegisterAtOnce) {
  for (int round = 0; round < 20; round++) {
    auto [ctx, cancel] = Context::withCancel(Context::background());
    std::atomic<int> ran{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; i++)
      ts.emplace_back([&, cancel = cancel] {
        // Some registrations come before the first cancel and others after it, when they run at
        // once. Either way each must run exactly once: 4 threads times 50 gives 200.
        for (int k = 0; k < 50; k++) ctx->onDone([&] { ran++; });
        cancel();
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(ran, 200);
  }
}

}  // namespace
}  // namespace lanwo
