/*
 * Tests ThreadQueue, its two call wrappers and TimerRuner under gtest. Queued calls run on another
 * thread, so each test waits on a std::promise that the call fulfils before it checks any result.
 * One test starts this same binary again through posix_spawn, with an environment flag and a gtest
 * filter, so that a helper test runs alone in a child process. The parent then checks that the
 * child exits on its own even though one of its queued calls never returns. The last test checks
 * that running one timer fires and forgets that entry and no other.
 */
#include "jot/thread_queue.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jot/timer_runer.h"

// The environment of this process, copied into the child's envp below.
extern char** environ;

namespace {

using vela::comm::CThreadWarp;
using vela::comm::ThreadQueue;
using vela::comm::TimerRuner;

// Shared between the test thread and the queued calls; `done` is fulfilled once, when the third
// value arrives.
struct Recorder {
  std::vector<int> seen;
  std::promise<void> done;
};

TEST(ThreadQueue, RunsCallsInOrderAndKeepsTheirObjectsAlive) {
  auto recorder = std::make_shared<Recorder>();
  std::future<void> done = recorder->done.get_future();
  for (int i = 0; i < 3; ++i) {
    // Each call's argument is a fresh shared_ptr<int> that nothing else holds, so reading it
    // inside the call shows the queue kept it alive; the expected 0, 1, 2 checks that calls run in
    // the order they were queued.
    ASSERT_TRUE(ThreadQueue::RunWithTarget(
        recorder,
        [](void* target, void* arg) {
          auto* r = static_cast<Recorder*>(target);
          r->seen.push_back(*static_cast<int*>(arg));
          // set_value may run only once, since a second call throws, so it is tied to the size
          // reaching exactly 3.
          if (r->seen.size() == 3) r->done.set_value();
        },
        std::make_shared<int>(i)));  // the queue alone keeps the argument
  }
  // Waiting on the future orders the worker's pushes before this read of `seen`.
  done.wait();
  EXPECT_EQ(recorder->seen, (std::vector<int>{0, 1, 2}));
}

TEST(ThreadQueue, RefusesACallWithoutTargetOrSelector) {
  // A null target, a null selector and an empty C wrapper must each be refused before anything is
  // queued.
  EXPECT_FALSE(ThreadQueue::RunWithTarget(nullptr, [](void*, void*) {}, nullptr));
  EXPECT_FALSE(ThreadQueue::RunWithTarget(std::make_shared<int>(1), nullptr, nullptr));
  EXPECT_FALSE(ThreadQueue::Run(CThreadWarp{}));
  // Run directly, a wrapper missing either one does nothing.
  vela::comm::ThreadWarp noSelector;
  noSelector.m_target = std::make_shared<int>(1);
  noSelector.Run();
  vela::comm::ThreadWarp noTarget;
  // If this ran, the test would fail: Run must skip a wrapper that has no target.
  noTarget.m_sel = [](void*, void*) { FAIL() << "called without a target"; };
  noTarget.Run();
}

// The argument-less lambda captures nothing, so it reaches its promise through this global.
std::promise<void>* gPlainDone = nullptr;

// The state letter of a thread of this process ('S' while it sleeps).
char threadState(pid_t tid) {
  // The stat line is "pid (name) state ...", and the name may itself hold ") ", so the state
  // letter is found after the last ") ".
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(") ");
  // An unreadable file gives empty text, no ") " and so '?', and the wait loop keeps spinning.
  return end == std::string::npos ? '?' : text[end + 2];
}

TEST(ThreadQueue, CWrapperPrefersTheFunctionWithArgument) {
  std::promise<pid_t> withArg;
  CThreadWarp both;
  // The call reports the id of the worker thread it runs on, which the test then watches until it
  // sleeps.
  both.m_funp = [](void* arg) { static_cast<std::promise<pid_t>*>(arg)->set_value(::gettid()); };
  both.m_fun = [] { FAIL() << "the argument form comes first"; };
  both.m_arg = &withArg;
  ASSERT_TRUE(ThreadQueue::Run(both));
  // The next call comes to a worker that sleeps, and must wake it.
  const pid_t worker = withArg.get_future().get();
  while (threadState(worker) != 'S') std::this_thread::yield();

  // Queued only after the worker is seen sleeping, so this Run has to wake an idle worker.
  std::promise<void> plain;
  gPlainDone = &plain;
  CThreadWarp noArg;
  noArg.m_fun = [] { gPlainDone->set_value(); };
  ASSERT_TRUE(ThreadQueue::Run(noArg));
  plain.get_future().wait();
}

TEST(ThreadQueueExit, ChildQueuesACallThatNeverReturns) {
  // Skipped unless the parent test set JOT_QUEUE_CHILD, so an ordinary run never blocks a worker
  // forever.
  if (!std::getenv("JOT_QUEUE_CHILD")) GTEST_SKIP() << "helper of ThreadQueue.ExitDoesNotWaitForABlockedCall";
  std::promise<void> started;
  CThreadWarp forever;
  forever.m_funp = [](void* arg) {
    static_cast<std::promise<void>*>(arg)->set_value();
    // pause() returns after each caught signal, so the loop keeps the worker blocked for good.
    for (;;) ::pause();
  };
  forever.m_arg = &started;
  ASSERT_TRUE(ThreadQueue::Run(forever));
  CThreadWarp never;
  never.m_fun = [] { std::abort(); };  // queued behind it: dropped at exit
  ASSERT_TRUE(ThreadQueue::Run(never));
  // Waiting until the blocking call has started means `never` is surely queued behind a running
  // call when the test returns and the process exits.
  started.get_future().wait();
}  // then the process exits

TEST(ThreadQueue, ExitDoesNotWaitForABlockedCall) {
  // /proc/self/exe names this test binary, so the child runs the same tests.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=ThreadQueueExit.ChildQueuesACallThatNeverReturns";
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<std::string> env;
  // The child gets the parent's environment plus the flag that unskips the helper test.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("JOT_QUEUE_CHILD=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  // Generous: the child ends at once unless its exit waits for the call.
  int status = 0;
  pid_t done = 0;
  // WNOHANG polls every 10 ms, up to 3000 times (about 30 s), without blocking the test.
  for (int i = 0; i < 3000 && done == 0; ++i) {
    done = ::waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child still running is killed and reaped, so no process outlives the test.
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_NE(done, 0) << "exit waited for the blocked call";
  // Exit status 0 means the helper test passed and the queued abort never ran.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Timers are keyed by address; a use count of 2 shows that the registry holds a reference to the
// object passed with the first one.
TEST(TimerRuner, RunInvalidatesAndForgetsOnlyThatTimer) {
  int first = 0;
  int second = 0;
  auto object = std::make_shared<int>(7);
  TimerRuner::Add(&first, [&] { ++first; }, object);
  TimerRuner::Add(&second, [&] { ++second; }, nullptr);
  EXPECT_EQ(object.use_count(), 2);
  EXPECT_TRUE(TimerRuner::Run(&first));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(object.use_count(), 1);  // released with its entry
  // The first entry was removed by the earlier Run, so a second Run on the same key finds nothing.
  EXPECT_FALSE(TimerRuner::Run(&first));
  EXPECT_TRUE(TimerRuner::Run(&second));
}

}  // namespace
