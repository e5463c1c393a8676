/*
 * Tests a local notification centre, which calls matching observers at once on the posting thread,
 * and the process-wide distributed centre, which carries posts as session-bus signals and hands
 * them to observers on the main queue. Observers are kept alive by the observation object that
 * addObserver returns, and an empty name matches every notification. The distributed tests share
 * one default centre, so each pumps the main loop until its deliveries arrive. They need a session
 * bus and the dbus-send and dbus-monitor tools.
 */
#include "platform/notification_center.h"

#include <poll.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dispatch.h"
#include "platform/process.h"

namespace {
using namespace std::chrono_literals;
using quillo::DistributedNotificationCenter;
using quillo::Notification;
using quillo::NotificationCenter;

// Pumps the main loop until `done` holds or 10 s pass; the result is what each test asserts as
// arrival.
bool runMainUntil(const std::function<bool()>& done) {
  return quillo::mainPlainLoop().runUntil(done, 10s);
}

// Reads `fd` into `seen` until it holds `wanted`; false at its end or after 10 s.
bool readUntil(int fd, std::string& seen, std::string_view wanted) {
  // One deadline for the whole call, so several short reads together still stop after 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (seen.find(wanted) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    char buffer[4096];
    ssize_t n = 0;
    // Time running out, a poll timeout or error, and end of file or a read error each end the wait
    // as false; the read runs only once poll reports data.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
        (n = ::read(fd, buffer, sizeof buffer)) <= 0) {
      return false;
    }
    // The text sought may be split across reads, so the search above always covers all of `seen`.
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

TEST(NotificationCenterTest, LocalPostCallsMatchingObserversInOrderOnThePostingThread) {
  NotificationCenter center;
  std::vector<std::string> calls;
  // Only "a" matches here; "-" would show a missing object.
  auto a = center.addObserver("a", [&](const Notification& n) { calls.push_back("a:" + n.object.value_or("-")); });
  // An empty name matches every notification, so this observer gets both posts.
  auto all = center.addObserver("", [&](const Notification& n) { calls.push_back("all:" + n.name); });
  center.post({"a", "x"});
  center.post({"b", std::nullopt});
  // The calls are already recorded when post returns, in registration order: "a" before "all".
  EXPECT_EQ(calls, (std::vector<std::string>{"a:x", "all:a", "all:b"}));
}

TEST(NotificationCenterTest, DroppedObservationIsNotCalledAgainAndLetsGoOfItsHandler) {
  NotificationCenter center;
  int calls = 0;
  auto held = std::make_shared<int>();
  const std::weak_ptr<int> handlerState = held;
  // The lambda holds the only other reference, so `handlerState` expires only once the centre
  // destroys the handler.
  auto obs = center.addObserver("a", [&, held = std::move(held)](const Notification&) { ++calls; });
  center.post({"a"});
  obs.reset();
  center.post({"a"});
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(handlerState.expired());
}

TEST(NotificationCenterTest, ObserverMayRemoveItselfWhileBeingCalled) {
  NotificationCenter center;
  // Declared before the observer so the handler can reset its own observation through the
  // reference it captures.
  std::unique_ptr<quillo::NotificationObservation> obs;
  int calls = 0;
  obs = center.addObserver("a", [&](const Notification&) {
    ++calls;
    obs.reset();
  });
  center.post({"a"});
  center.post({"a"});
  EXPECT_EQ(calls, 1);
}

class DistributedTest : public ::testing::Test {
 protected:
  // Deliveries queued but not run by one test are cleared so they cannot reach the next test's
  // observers.
  void TearDown() override { quillo::mainPlainLoop().clear(); }
  DistributedNotificationCenter& center() { return DistributedNotificationCenter::defaultCenter(); }
};

TEST_F(DistributedTest, PostReachesObserversOnTheMainQueue) {
  ASSERT_TRUE(center().isConnected()) << "the test runs under dbus-run-session";
  std::vector<Notification> got;
  bool onMain = false;
  auto obs = center().addObserver("DistributedTest.one", [&](const Notification& n) {
    onMain = quillo::isMainThread();
    got.push_back(n);
  });
  ::testing::internal::CaptureStderr();
  // Larger than the socket takes at once: the rest must still go out.
  const std::string payload = "payload 'x'" + std::string(1 << 20, '.');
  // Posted from another thread and joined before the loop runs, yet delivered on the main thread.
  std::thread([&] { center().post({"DistributedTest.one", payload}); }).join();
  // A different name, so it must not reach the observer; two arrivals are the two "one" posts.
  center().post({"DistributedTest.other", "ignored"});
  // A missing object must come back missing, not as an empty string.
  center().post({"DistributedTest.one", std::nullopt});
  const bool arrived = runMainUntil([&] { return got.size() == 2; });
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(console, "") << "a notification the bus carried is no failure";
  ASSERT_TRUE(arrived);
  EXPECT_TRUE(onMain);
  // The large payload was posted first, so it is delivered first.
  EXPECT_EQ(got[0].object, payload);
  EXPECT_EQ(got[1].object, std::nullopt);
}

TEST_F(DistributedTest, NotificationFromAnotherProcessArrives) {
  std::optional<std::string> object;
  auto obs = center().addObserver("DistributedTest.remote", [&](const Notification& n) { object = n.object; });
  quillo::Spawned sender;
  // spawnProcess returns an error code, so false means it started; the signal's arguments are
  // name, hasObject and object.
  ASSERT_FALSE(quillo::spawnProcess(
      {"dbus-send", "--session", "--type=signal", "/org/quillo/DistributedNotificationCenter",
       "org.quillo.DistributedNotificationCenter.Notification", "string:DistributedTest.remote",
       "boolean:true", "string:from afar"},
      {}, sender));
  EXPECT_EQ(quillo::waitForExit(sender.pid), 0);
  ASSERT_TRUE(runMainUntil([&] { return object.has_value(); }));
  EXPECT_EQ(object, "from afar");
}

// Another process on the bus sees our posts under our path, interface and
// member, with the arguments (name, hasObject, object).
TEST_F(DistributedTest, PostsAreSignalsOtherProcessesRead) {
  ASSERT_TRUE(center().isConnected());
  quillo::Spawned monitor;
  ASSERT_FALSE(
      quillo::spawnProcess({"dbus-monitor", "--session",
                            "type=signal,interface=org.quillo.DistributedNotificationCenter"},
                           {.captureOutput = true}, monitor));
  std::string seen;
  // Posts go out only after the monitor is listening, or it could miss them.
  const bool monitoring = readUntil(monitor.outputFd, seen, "member=NameLost");  // It monitors now.
  center().post({"DistributedTest.out", "x y"});
  center().post({"DistributedTest.bare", std::nullopt});
  const std::string signal =
      "path=/org/quillo/DistributedNotificationCenter; "
      "interface=org.quillo.DistributedNotificationCenter; member=Notification\n";
  const std::string bare =
      signal + "   string \"DistributedTest.bare\"\n   boolean false\n   string \"\"\n";
  // The bare post comes last, so once it is read the earlier post should be in `seen` too.
  EXPECT_TRUE(monitoring && readUntil(monitor.outputFd, seen, bare)) << seen;
  EXPECT_NE(
      seen.find(signal + "   string \"DistributedTest.out\"\n   boolean true\n   string \"x y\"\n"),
      std::string::npos)
      << seen;
  ::kill(monitor.pid, SIGTERM);
  ::close(monitor.outputFd);
  (void)quillo::waitForExit(monitor.pid);
}

TEST_F(DistributedTest, MalformedSignalsAndInvalidTextAreDropped) {
  std::vector<std::string> names;
  auto obs = center().addObserver("", [&](const Notification& n) { names.push_back(n.name); });
  quillo::Spawned sender;
  ASSERT_FALSE(quillo::spawnProcess(
      {"dbus-send", "--session", "--type=signal", "/org/quillo/DistributedNotificationCenter",
       "org.quillo.DistributedNotificationCenter.Notification", "int32:7"},
      {}, sender));
  EXPECT_EQ(quillo::waitForExit(sender.pid), 0);
  // The explicit length keeps the 0xff byte, which makes the name invalid UTF-8.
  center().post({std::string("bad\xff", 4), std::nullopt});
  center().post({"DistributedTest.marker", std::nullopt});
  // Waits only for the first arrival, then expects it to be the marker alone.
  ASSERT_TRUE(runMainUntil([&] { return !names.empty(); }));
  EXPECT_EQ(names, (std::vector<std::string>{"DistributedTest.marker"}));
}

TEST_F(DistributedTest, DroppedObservationGetsNothingFurther) {
  int dropped = 0;
  int kept = 0;
  auto obs = center().addObserver("DistributedTest.drop", [&](const Notification&) { ++dropped; });
  // A second observer of the same name shows when the post has been delivered.
  auto marker = center().addObserver("DistributedTest.drop", [&](const Notification&) { ++kept; });
  obs.reset();
  center().post({"DistributedTest.drop"});
  ASSERT_TRUE(runMainUntil([&] { return kept == 1; }));
  EXPECT_EQ(dropped, 0);
}

}  // namespace
