/*
 * Exercises the Thread wrapper and the tick counter through their public calls: a thread is built
 * from a callable and an optional name, started at once or after a delay, then joined, and each
 * test checks return codes, run counts or what the kernel shows. Misuse cases derive from a
 * fixture that captures assertion reports, so they check both the returned error and the report
 * text. Tests sync with the started thread through promises, and one reads /proc to learn when the
 * joining thread sleeps. The test that lowers the process limit runs in a child process, so the
 * limit never reaches the test binary.
 */
#include "jot/comm_thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "jot/jotter.h"
#include "jot/tickcount.h"
#include "support/jot_test_support.h"

namespace {

TEST(Thread, RunsItsTargetOnce) {
  std::atomic<int> runs{0};
  vela::comm::Thread thread([&] { ++runs; });
  EXPECT_EQ(thread.start(), 0);
  EXPECT_EQ(thread.join(), 0);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(thread.isruning());
}

TEST(Thread, StartWhileRunningStartsNothingMore) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> runs{0};
  vela::comm::Thread thread([&] {
    ++runs;
    gate.wait();
  });
  // The second start also returns 0, but the gate keeps the first run alive, so a count of one
  // shows no second run began.
  EXPECT_EQ(thread.start(), 0);
  EXPECT_EQ(thread.start(), 0);
  release.set_value();
  EXPECT_EQ(thread.join(), 0);
  EXPECT_EQ(runs, 1);
}

TEST(Thread, JoinFromInsideIsADeadlock) {
  std::promise<int> result;
  vela::comm::Thread* self = nullptr;
  // self is set after construction but before start, so the target always reads a valid pointer; a
  // join from inside hands EDEADLK back through the promise, and the outer join still returns 0.
  vela::comm::Thread thread([&] { result.set_value(self->join()); });
  self = &thread;
  ASSERT_EQ(thread.start(), 0);
  EXPECT_EQ(result.get_future().get(), EDEADLK);
  EXPECT_EQ(thread.join(), 0);
}

TEST(Thread, CancelledDelayedStartNeverRuns) {
  std::atomic<int> runs{0};
  vela::comm::Thread thread([&] { ++runs; });
  // A ten-minute delay leaves ample time to cancel before the target could run, so join returns at
  // once with zero runs.
  ASSERT_EQ(thread.start_after(600000), 0);
  thread.cancel_after();
  EXPECT_EQ(thread.join(), 0);
  EXPECT_EQ(runs, 0);
}

TEST(Thread, DelayedStartOutlivesItsObject) {
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  {
    vela::comm::Thread thread([ran] { ran->set_value(); });
    // The Thread object dies right after scheduling; the promise is held by shared_ptr in the
    // capture, so the target can still set it, and the wait proves the delayed run happened
    // anyway.
    ASSERT_EQ(thread.start_after(1), 0);
  }
  done.wait();
}

TEST(Thread, IsNamedWithItsSystemThreadId) {
  // A long name is cut to what the kernel keeps.
  for (const std::string given : {"jf", "jot-maintenance"}) {
    std::string name;
    pid_t tid = 0;
    vela::comm::Thread thread(
        [&] {
          char text[32] = {};
          pthread_getname_np(pthread_self(), text, sizeof text);
          name = text;
          tid = static_cast<pid_t>(::syscall(SYS_gettid));
        },
        given.c_str());
    ASSERT_EQ(thread.start(), 0);
    ASSERT_EQ(thread.join(), 0);
    // Expected text is the given name, a space, an asterisk and the kernel thread id, cut to the
    // 15 characters Linux keeps; "jf" with tid 4321 gives "jf *4321", while "jot-maintenance"
    // loses its id entirely.
    EXPECT_EQ(name, (given + " *" + std::to_string(tid)).substr(0, 15));
  }
}

// Atomic because the signal handler writes it while the target thread may read it.
std::atomic<pthread_t> gSignalled{};
void noteSignal(int) { gSignalled = pthread_self(); }

// Only the classic signals 1..32 are raised, from the first; a real-time one
// is not.
TEST(Thread, RaisesItsKillSignalOnItselfBeforeTheTarget) {
  for (const auto& [signal, raised] :
       {std::pair{SIGHUP, true}, std::pair{SIGUSR2, true}, std::pair{SIGRTMIN, false}}) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &noteSignal;
    ASSERT_EQ(::sigaction(signal, &action, &previous), 0);
    // Cleared per case so the id left by the previous signal cannot make this one look raised.
    gSignalled = pthread_t{};
    std::atomic<bool> signalledFirst{false};
    vela::comm::Thread thread(
        [&] { signalledFirst = pthread_equal(gSignalled.load(), pthread_self()); });
    thread.set_kill_signal(signal);
    ASSERT_EQ(thread.start(), 0);
    ASSERT_EQ(thread.join(), 0);
    ::sigaction(signal, &previous, nullptr);
    EXPECT_EQ(signalledFirst, raised) << signal;
  }
}

// The reports of misuse carry the texts the log readers search for.
class ThreadChecks : public jottest::CheckReports {
 protected:
  // Wraps the expression in the "[ASSERT(...)]" form, so a match cannot come from some other
  // report that merely contains the same words.
  [[nodiscard]] static bool checkReported(const std::string& expression) {
    return reported("[ASSERT(" + expression + ")]");
  }
};

TEST_F(ThreadChecks, StartWithoutATargetIsReported) {
  vela::comm::Thread thread(nullptr);
  // A null target is refused with EINVAL before any thread is made, so isruning stays false.
  EXPECT_EQ(thread.start(), EINVAL);
  EXPECT_TRUE(checkReported("runable_ref_->target"));
  EXPECT_FALSE(thread.isruning());
}

TEST_F(ThreadChecks, JoinOfAnOutsideJoinedThreadIsReported) {
  // The third argument marks the thread as joined from outside; join still returns 0 but reports
  // the misuse.
  vela::comm::Thread thread([] {}, nullptr, true);
  ASSERT_EQ(thread.start(), 0);
  EXPECT_EQ(thread.join(), 0);
  EXPECT_TRUE(checkReported("!outside_join_"));
}

// Waits until thread `tid` of this process sleeps (state S in its stat).
void waitUntilAsleep(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  for (;;) {
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind, since the thread name inside the parentheses may itself contain ')'; the state letter
    // sits two characters after the last one.
    const size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S') return;
    std::this_thread::yield();
  }
}

TEST_F(ThreadChecks, SecondJoinIsReported) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  vela::comm::Thread thread([gate] { gate.wait(); });
  ASSERT_EQ(thread.start(), 0);
  // Let the thread end only once the first join waits for it.
  const auto joiner = static_cast<pid_t>(::syscall(SYS_gettid));
  std::thread releaser([&] {
    // joiner is the kernel id from gettid, not a pthread_t, because the sleep check reads it from
    // /proc.
    waitUntilAsleep(joiner);
    release.set_value();
  });
  EXPECT_EQ(thread.join(), 0);
  releaser.join();
  EXPECT_FALSE(checkReported("!runable_ref_->isjoined"));
  // A second join still returns 0; only the report shows the misuse.
  EXPECT_EQ(thread.join(), 0);
  EXPECT_TRUE(checkReported("!runable_ref_->isjoined"));
}

// In a child: starts a thread with no process left to this user (root,
// for whom the limit does not hold, first becomes nobody).
int startWithoutProcessesLeft() {
  // Exit codes tell the failures apart: 3 if dropping to the unprivileged ids fails, 2 if the
  // limit cannot be set, 1 if the start did not fail as expected.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
  const struct rlimit none {0, 0};
  // With RLIMIT_NPROC at zero, creating another thread counts against the limit and pthread_create
  // fails with EAGAIN.
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 2;
  vela::comm::Thread thread([] {});
  const int ret = thread.start();
  return ret == EAGAIN && !thread.isruning() &&
                 jottest::CheckReports::reported("[ASSERT(0 == ret)]" + std::to_string(EAGAIN))
             ? 0
             : 1;
}

TEST_F(ThreadChecks, FailedStartIsReportedNotThrown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit hands the result back as the exit code without running destructors or gtest's own
  // handlers in the child.
  EXPECT_EXIT(std::_Exit(startWithoutProcessesLeft()), ::testing::ExitedWithCode(0), "");
}

TEST(TickCount, CountsFromLoadPlusTwoBillion) {
  const vela::comm::tickcount_t now(true);
  // Constructed with true, the value is read now, and it counts from two billion at load.
  EXPECT_GE(now.get(), 2000000000u);
  EXPECT_LT(now.get(), 2000000000u + 24ull * 3600 * 1000);  // loaded today
  // The plain tick is the monotonic clock's milliseconds; a tick value
  // counts from the load, which came before.
  auto monotonicMs = [] {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  };
  const uint64_t before = monotonicMs();
  const uint64_t tick = vela::comm::gettickcount();
  EXPECT_GE(tick, before);
  EXPECT_LE(tick, monotonicMs());
  // Removing the two-billion offset leaves the time since load, which cannot exceed the raw
  // monotonic tick.
  EXPECT_LE(now.get() - 2000000000u, tick);
  vela::comm::tickcount_t later;
  // A default tickcount_t holds 0 until gettickcount refreshes it; the refreshed value minus the
  // earlier one must not be negative.
  EXPECT_EQ(later.get(), 0u);
  EXPECT_GE(later.gettickcount() - now, 0);
}

}  // namespace
