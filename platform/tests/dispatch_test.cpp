/*
 * Tests dispatch queues, timers and the plain event loop. Main-queue blocks and timers run only
 * while a test drives mainPlainLoop, through runMainUntil or runFor/runPending. TearDown clears
 * that loop and resets the delay scale, so leftover blocks and a shortened scale don't leak into
 * the next test. Serial and global queues run on their own threads, so those tests coordinate
 * through atomics, promises and sleeps. Other tests cover quit, waking a sleeping loop, and a
 * serial queue released by its own block.
 */
#include "platform/dispatch.h"

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>

#include <gtest/gtest.h>

#include "platform/event_loop.h"

namespace {

using namespace std::chrono_literals;
using quillo::Queue;

class DispatchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    quillo::mainPlainLoop().clear();
    quillo::setDelayScale(1.0);
  }
  // False when done stays false for 5 seconds, so a hung test fails instead of blocking.
  bool runMainUntil(const std::function<bool()>& done) {
    return quillo::mainPlainLoop().runUntil(done, 5s);
  }
};

TEST_F(DispatchTest, MainQueueRunsPostedBlocksInOrderOnTheLoopThread) {
  std::vector<int> order;
  // The posting thread is joined before the loop runs, showing that blocks wait for the loop and
  // then run in posting order.
  std::thread([&] {
    for (int i = 0; i < 3; ++i) Queue::main()->async([&order, i] { order.push_back(i); });
  }).join();
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(runMainUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(DispatchTest, MainQueueLabelIsCurrentOnTheMainThread) {
  ASSERT_TRUE(quillo::isMainThread());
  ASSERT_NE(Queue::currentLabel(), nullptr);
  EXPECT_EQ(std::string(Queue::currentLabel()), "main-thread");
  EXPECT_EQ(Queue::main()->label(), "main-thread");
  // A thread that is not running a queue has no current label.
  std::thread([] { EXPECT_EQ(Queue::currentLabel(), nullptr); }).join();
}

TEST_F(DispatchTest, SerialQueueRunsOneBlockAtATimeUnderItsLabel) {
  auto queue = Queue::makeSerial("test.serial");
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<int> done{0};
  std::string seenLabel;
  for (int i = 0; i < 20; ++i) {
    queue->async([&] {
      // Records the highest overlap seen; any two blocks running together would push it above 1.
      maxRunning = std::max(maxRunning.load(), ++running);
      std::this_thread::sleep_for(1ms);
      if (done == 0) seenLabel = Queue::currentLabel();
      --running;
      ++done;
    });
  }
  while (done < 20) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(maxRunning, 1);
  EXPECT_EQ(seenLabel, "test.serial");
}

TEST_F(DispatchTest, GlobalQueuesRunConcurrentlyUnderTheirLabels) {
  for (const auto& [qos, label] : {std::pair{quillo::Qos::Utility, "global.utility"},
                                   std::pair{quillo::Qos::Default, "global.default"}}) {
    // Both blocks must be inside at once, which a serial queue could not allow. The gate keeps the
    // first block from finishing before the second enters.
    std::promise<void> bothIn;
    std::atomic<int> in{0};
    std::atomic<int> labelled{0};
    auto enter = [&] {
      labelled += std::string_view(Queue::currentLabel()) == label;
      if (++in == 2) bothIn.set_value();
    };
    auto queue = Queue::global(qos);
    EXPECT_EQ(queue->label(), label);
    std::promise<void> release;
    // A shared_future is copied into each block so that both can wait on the same release.
    auto gate = release.get_future().share();
    for (int i = 0; i < 2; ++i)
      queue->async([&, gate] {
        enter();
        gate.wait();
      });
    EXPECT_EQ(bothIn.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(labelled, 2) << label;
    // Frees the global queue's threads before the next iteration and later tests.
    release.set_value();
  }
}

TEST_F(DispatchTest, AsyncAfterWaitsForTheScaledDelay) {
  // At scale 0.01 the 1.0 delay becomes 10 ms, the lower bound checked below.
  quillo::setDelayScale(0.01);
  bool fired = false;
  const auto start = quillo::Clock::now();
  Queue::main()->asyncAfter(1.0, [&] { fired = true; });
  // runPending runs only what is already due, so the delayed block must not have fired yet.
  quillo::mainPlainLoop().runPending();
  EXPECT_FALSE(fired);
  ASSERT_TRUE(runMainUntil([&] { return fired; }));
  EXPECT_GE(quillo::Clock::now() - start, 10ms);

  auto queue = Queue::makeSerial("test.later");  // The same off the main queue.
  std::promise<quillo::Clock::time_point> ran;
  const auto queued = quillo::Clock::now();
  // Here the delay is kept without the main loop being driven.
  queue->asyncAfter(1.0, [&] { ran.set_value(quillo::Clock::now()); });
  EXPECT_GE(ran.get_future().get() - queued, 10ms);
}

TEST_F(DispatchTest, AsyncAfterOnAReleasedSerialQueueIsDropped) {
  std::atomic<bool> fired{false};
  {
    auto queue = Queue::makeSerial("test.released");
    // 0.02 at scale 1.0 is 20 ms. The queue is released before then, and the 60 ms sleep leaves
    // margin.
    queue->asyncAfter(0.02, [&] { fired = true; });
  }
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(fired);
}

TEST_F(DispatchTest, RepeatingTimerFiresUntilInvalidated) {
  quillo::setDelayScale(0.01);
  int ticks = 0;
  // At scale 0.01 the 0.05 interval becomes 0.5 ms.
  auto timer = quillo::Timer::scheduled(0.05, /*repeats=*/true, [&] { ++ticks; });
  ASSERT_TRUE(runMainUntil([&] { return ticks >= 3; }));
  timer->invalidate();
  const int seen = ticks;
  // Running the loop for another 20 ms must add no ticks after invalidate.
  quillo::mainPlainLoop().runFor(20ms);
  EXPECT_EQ(ticks, seen);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(DispatchTest, DroppingATimerCancelsIt) {
  int ticks = 0;
  // The returned timer is dropped before the loop ever runs.
  quillo::Timer::scheduled(0.001, false, [&] { ++ticks; }).reset();
  quillo::mainPlainLoop().runFor(20ms);
  EXPECT_EQ(ticks, 0);
}

TEST_F(DispatchTest, OneShotTimerFiresOnce) {
  int ticks = 0;
  auto timer = quillo::Timer::scheduled(0.001, false, [&] { ++ticks; });
  ASSERT_TRUE(runMainUntil([&] { return ticks == 1; }));
  quillo::mainPlainLoop().runFor(20ms);
  EXPECT_EQ(ticks, 1);
  // A one-shot timer is no longer valid once it has fired.
  EXPECT_FALSE(timer->isValid());
}

TEST_F(DispatchTest, QuitEndsTheRunAndLeavesLaterBlocksForTheNext) {
  quillo::PlainLoop loop;
  bool later = false;
  // Quitting from a block stops run before the next posted block.
  loop.post([&] { loop.quit(); });
  loop.post([&] { later = true; });
  loop.run();
  EXPECT_FALSE(later);
  // runPending returns the number of blocks it ran: the single one left over.
  EXPECT_EQ(loop.runPending(), 1u);
  EXPECT_TRUE(later);
  bool due = false;
  loop.post([&] { due = true; });
  loop.runFor(quillo::Clock::duration::zero());
  EXPECT_TRUE(due) << "what is due runs even in no time";
}

// A loop asleep with nothing due wakes for a block or a quit from another thread.
TEST_F(DispatchTest, OtherThreadsWakeASleepingLoop) {
  quillo::PlainLoop loop;
  std::promise<pid_t> started;
  std::promise<void> ran;
  loop.post([&] { started.set_value(::gettid()); });
  std::thread runner([&] { loop.run(); });
  // gettid inside the loop gives the loop thread's id, used for its /proc stat file.
  const std::string stat =
      "/proc/self/task/" + std::to_string(started.get_future().get()) + "/stat";
  const auto asleep = [&] {
    std::ifstream in(stat);
    const std::string line(std::istreambuf_iterator<char>(in), {});
    // The state field follows the ")" that ends the command name, which may itself contain
    // parentheses, hence rfind. "S" means sleeping.
    return line.substr(line.rfind(')') + 2, 1) == "S";
  };
  while (!asleep()) std::this_thread::yield();
  // ran is set only if posting wakes the sleeping loop.
  loop.post([&] { ran.set_value(); });
  ran.get_future().wait();
  while (!asleep()) std::this_thread::yield();
  // With the loop asleep again, quit alone must wake it so that join returns.
  loop.quit();
  runner.join();
}

TEST_F(DispatchTest, SerialQueueReleasedByItsOwnBlockKeepsItsWorkerSafe) {
  // The worker goes on after the block that dropped the last reference; it
  // must not touch the freed queue (the sanitizer build catches that).
  for (int i = 0; i < 50; ++i) {
    std::promise<void> ran;
    auto queue = Queue::makeSerial("self-release");
    auto* raw = queue.get();
    // raw is taken first because queue is moved into the block, which then holds the last
    // reference.
    raw->async([q = std::move(queue), &ran]() mutable {
      q.reset();
      ran.set_value();
    });
    ran.get_future().wait();
    // A fresh queue must still serve work after each release; repeated 50 times.
    auto follower = Queue::makeSerial("follower");
    std::promise<void> after;
    follower->async([&] { after.set_value(); });
    after.get_future().wait();
  }
}

}  // namespace

namespace {

// A single run of the self-release case, with 5-second limits instead of unbounded waits.
TEST(DispatchReleaseTest, SerialQueueReleasedByItsOwnBlockFinishesSafely) {
  auto queue = quillo::Queue::makeSerial("test.self-release");
  auto* raw = queue.get();
  std::promise<void> released;
  auto done = released.get_future();
  raw->async([q = std::move(queue), &released]() mutable {
    q.reset();  // the last reference: the queue goes away under its own worker
    released.set_value();
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The worker still runs after the block; another queue shows it has let go.
  std::promise<void> next;
  auto after = quillo::Queue::makeSerial("test.after");
  after->async([&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
