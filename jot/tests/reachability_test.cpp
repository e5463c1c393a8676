/*
 * Tests of the reachability code: how flag words map to a status, how hand-built netlink route
 * replies are parsed into flags, what the factories refuse, and live reads of this machine's
 * routes through the loopback and default-route instances. RouteMessages lays one or more route
 * and control messages end to end in one byte vector; ParseRouteReply reads them either as one
 * lookup answer or as a dump, and FlagsForRoute turns its result into flags. The callback tests
 * share the observer list and the cached status with each other, and the tests that need the
 * routing dump or netlink groups skip where this machine lacks them.
 */
#include "jot/reachability.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "jot/jotter.h"

namespace {

using vela::comm::RouteFacts;
using vela::comm::VelaReachability;
using namespace vela::comm;

// The cases show that kFlagReachable is needed, and that once a connection is required it counts
// only with on-demand or on-traffic set and no intervention required; on-traffic alone is not
// reachable.
TEST(Reachability, NetworkStatusForFlags) {
  struct Case {
    uint32_t flags;
    NetworkStatus status;
  };
  const Case cases[] = {
      {0, kNotReachable},
      {kFlagReachable, kReachable},
      {kFlagReachable | kFlagConnectionRequired, kNotReachable},
      {kFlagReachable | kFlagConnectionRequired | kFlagConnectionOnDemand, kReachable},
      {kFlagReachable | kFlagConnectionRequired | kFlagConnectionOnTraffic, kReachable},
      {kFlagReachable | kFlagConnectionRequired | kFlagConnectionOnDemand | kFlagInterventionRequired,
       kNotReachable},
      {kFlagConnectionOnTraffic, kNotReachable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VelaReachability::networkStatusForFlags(c.flags), c.status) << std::hex << c.flags;
  }
}

// Only the word holding both bits is reachable; either bit alone is not.
TEST(Reachability, LocalWiFiNeedsReachableAndDirect) {
  EXPECT_EQ(VelaReachability::localWiFiStatusForFlags(0x20002), kReachable);
  EXPECT_EQ(VelaReachability::localWiFiStatusForFlags(0x2), kNotReachable);
  EXPECT_EQ(VelaReachability::localWiFiStatusForFlags(0x20000), kNotReachable);
}

// Builds netlink answers the way the kernel lays them out.
class RouteMessages {
 public:
  // Appends one IPv4 RTM_NEWROUTE message of the given type, prefix length and table; with
  // `gateway` a single four-byte RTA_GATEWAY attribute follows the rtmsg. Returning *this lets
  // calls chain into a multi-message dump.
  RouteMessages& route(unsigned char type, unsigned char dstLen, bool gateway,
                       unsigned char table = RT_TABLE_MAIN) {
    // The vector starts zeroed, so every rtmsg field not set below is zero, and nlmsg_len covers
    // the whole aligned message including the attribute.
    std::vector<uint8_t> message(NLMSG_SPACE(sizeof(rtmsg)) + (gateway ? RTA_SPACE(4) : 0));
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    header->nlmsg_len = static_cast<uint32_t>(message.size());
    header->nlmsg_type = RTM_NEWROUTE;
    auto* rt = static_cast<rtmsg*>(NLMSG_DATA(header));
    rt->rtm_family = AF_INET;
    rt->rtm_type = type;
    rt->rtm_dst_len = dstLen;
    rt->rtm_table = table;
    if (gateway) {
      // RTM_RTA points just past the aligned rtmsg, where the kernel puts the first attribute.
      auto* attribute = RTM_RTA(rt);
      attribute->rta_type = RTA_GATEWAY;
      attribute->rta_len = RTA_LENGTH(4);
      // Stored in network byte order as the kernel sends it; the tests look only at whether a
      // gateway is present.
      const uint32_t address = htonl(0x0A000001);
      std::memcpy(RTA_DATA(attribute), &address, 4);
    }
    bytes_.insert(bytes_.end(), message.begin(), message.end());
    return *this;
  }
  // Appends a control message sized for an nlmsgerr body: NLMSG_ERROR carries -ENETUNREACH like a
  // failed lookup, while NLMSG_DONE keeps a zeroed body and ends a dump.
  RouteMessages& control(uint16_t type) {
    std::vector<uint8_t> message(NLMSG_SPACE(sizeof(nlmsgerr)));
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    header->nlmsg_len = static_cast<uint32_t>(message.size());
    header->nlmsg_type = type;
    if (type == NLMSG_ERROR) static_cast<nlmsgerr*>(NLMSG_DATA(header))->error = -ENETUNREACH;
    bytes_.insert(bytes_.end(), message.begin(), message.end());
    return *this;
  }
  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// `defaultOnly` picks dump reading, where only zero-length default routes count, over reading a
// single lookup answer.
uint32_t flagsOf(const RouteMessages& messages, bool defaultOnly) {
  return FlagsForRoute(ParseRouteReply(messages.bytes(), defaultOnly));
}

// A unicast route through a gateway is reachable but not direct; one without a gateway, or a local
// route, is also direct; unreachable, blackhole and error answers give no flags.
TEST(RouteReply, LookupAnswers) {
  EXPECT_EQ(flagsOf(RouteMessages().route(RTN_UNICAST, 32, true), false), kFlagReachable);
  EXPECT_EQ(flagsOf(RouteMessages().route(RTN_UNICAST, 32, false), false),
            kFlagReachable | kFlagIsDirect);
  EXPECT_EQ(flagsOf(RouteMessages().route(RTN_LOCAL, 32, false, RT_TABLE_LOCAL), false),
            kFlagReachable | kFlagIsDirect);
  EXPECT_EQ(flagsOf(RouteMessages().route(RTN_UNREACHABLE, 32, false), false), 0u);
  EXPECT_EQ(flagsOf(RouteMessages().route(RTN_BLACKHOLE, 32, false), false), 0u);
  EXPECT_EQ(flagsOf(RouteMessages().control(NLMSG_ERROR), false), 0u);
}

// A /24 route and a zero-length route in the local table together give no flags, so neither counts
// as a default route.
TEST(RouteReply, DumpCountsOnlyDefaultRoutes) {
  EXPECT_EQ(flagsOf(RouteMessages()
                        .route(RTN_UNICAST, 24, false)
                        .route(RTN_LOCAL, 0, false, RT_TABLE_LOCAL)
                        .control(NLMSG_DONE),
                    true),
            0u);
  // Only the second, zero-length route through a gateway counts: reachable, not direct.
  EXPECT_EQ(flagsOf(RouteMessages().route(RTN_UNICAST, 24, false).route(RTN_UNICAST, 0, true).control(NLMSG_DONE),
                    true),
            kFlagReachable);
  // Nothing after the end of the dump counts.
  EXPECT_EQ(flagsOf(RouteMessages().control(NLMSG_DONE).route(RTN_UNICAST, 0, true), true), 0u);
}

// Each cut from 0 bytes to one byte short of the full message must read as not found.
TEST(RouteReply, DamagedAnswersReadAsNotFound) {
  std::vector<uint8_t> bytes = RouteMessages().route(RTN_UNICAST, 0, true).bytes();
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(ParseRouteReply(std::span(bytes.data(), cut), true).found) << cut;
  }
  // A length past the buffer's end must not be followed out of the buffer.
  reinterpret_cast<nlmsghdr*>(bytes.data())->nlmsg_len = 0xFFFF;  // claims more than there is
  EXPECT_FALSE(ParseRouteReply(bytes, true).found);
}

// Asserts rather than skips, so a machine whose routing table cannot be read fails here.
TEST(Reachability, LoopbackIsReachableAndDirectOnThisMachine) {
  struct sockaddr_in loopback {};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto instance = VelaReachability::reachabilityWithAddress(reinterpret_cast<sockaddr*>(&loopback));
  ASSERT_NE(instance, nullptr);
  const auto flags = instance->currentFlags();
  ASSERT_TRUE(flags.has_value()) << "the routing table cannot be read here";
  EXPECT_EQ(*flags, kFlagReachable | kFlagIsDirect);
  EXPECT_EQ(instance->currentReachabilityStatus(), kReachable);
  EXPECT_FALSE(instance->connectionRequired());

  // The host-name factory must resolve "localhost" to the same reachable status.
  auto byName = VelaReachability::reachabilityWithHostName("localhost");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->currentReachabilityStatus(), kReachable);
}

// An empty name, a null address and an AF_UNIX address each give nullptr instead of an instance.
TEST(Reachability, FactoriesRefuseWhatTheyCannotWatch) {
  EXPECT_EQ(VelaReachability::reachabilityWithHostName(""), nullptr);
  EXPECT_EQ(VelaReachability::reachabilityWithAddress(nullptr), nullptr);
  struct sockaddr unix {};
  unix.sa_family = AF_UNIX;
  EXPECT_EQ(VelaReachability::reachabilityWithAddress(&unix), nullptr);
  auto wifi = VelaReachability::reachabilityForLocalWiFi();
  ASSERT_NE(wifi, nullptr);
  EXPECT_TRUE(wifi->isLocalWiFi());
  EXPECT_FALSE(VelaReachability::reachabilityForInternetConnection()->isLocalWiFi());
}

// The internet instance reads the default route, as /proc/net/route lists
// it: reachable, and direct only without a gateway (a direct one wins).
TEST(Reachability, InternetFlagsFollowTheDefaultRoute) {
  // Works out the expected flags on its own from /proc/net/route, whose flags column is hex.
  std::ifstream table("/proc/net/route");
  std::string line;
  std::getline(table, line);  // the heading
  std::optional<bool> direct;
  std::string iface, destination, gateway, flags, refs, use, metric, mask;
  while (table >> iface >> destination >> gateway >> flags >> refs >> use >> metric >> mask) {
    // Drops the remaining columns of the row so the next read starts at the next interface.
    std::getline(table, line);
    const unsigned long bits = std::stoul(flags, nullptr, 16);
    const bool usable = (bits & 0x0001) != 0 && (bits & 0x0200) == 0;  // up, not a reject route
    if (usable && destination == "00000000" && mask == "00000000") {
      // Any usable default route without a gateway makes direct true for good; with one route via
      // 0A000001 and another via 00000000, direct ends true.
      direct = direct.value_or(false) || gateway == "00000000";
    }
  }
  // `direct` stays empty only when no usable default route was listed.
  if (!direct) GTEST_SKIP() << "no IPv4 default route here";
  const auto read = VelaReachability::reachabilityForInternetConnection()->currentFlags();
  if (!read) GTEST_SKIP() << "the kernel answers no route dump here";
  EXPECT_EQ(*read, kFlagReachable | (*direct ? kFlagIsDirect : 0u));
}

// Both arguments must give what the internet instance reads right now.
TEST(Reachability, CachedStatusIsTheInternetInstancesStatus) {
  const NetworkStatus truth = VelaReachability::reachabilityForInternetConnection()->currentReachabilityStatus();
  EXPECT_EQ(VelaReachability::getCacheReachabilityStatus(true), truth);
  EXPECT_EQ(VelaReachability::getCacheReachabilityStatus(false), truth);
}

TEST(Reachability, CallbackUpdatesTheCacheAndNotifiesObservers) {
  struct sockaddr_in loopback {};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto instance = VelaReachability::reachabilityWithAddress(reinterpret_cast<sockaddr*>(&loopback));
  std::vector<std::string> seen;
  // The token identifies this observer for removeObserver; comparing addresses counts only notices
  // about this instance.
  const int token = VelaReachability::addObserver([&](const char* name, VelaReachability& object) {
    if (&object == instance.get()) seen.emplace_back(name);
  });
  // The first callback must notify once and set the cached status; the second, after removal, must
  // reach no one.
  ReachabilityCallback(instance.get());
  VelaReachability::removeObserver(token);
  ReachabilityCallback(instance.get());
  EXPECT_EQ(seen, std::vector<std::string>{kNetworkReachabilityChangedNotification});
  EXPECT_EQ(VelaReachability::getCacheReachabilityStatus(false), kReachable);  // loopback's status
  (void)VelaReachability::getCacheReachabilityStatus(true);                      // back to the truth
}

// Global because the appender is a plain function pointer that carries no context.
std::vector<std::string> gReports;
void captureReport(const vela::jot::JotterInfo_t*, const char* log) { gReports.emplace_back(log); }

// Null, a pointer to an int and a pointer to a destroyed instance must each be turned away with a
// report; verbose level lets the reports through.
TEST(Reachability, CallbackRefusesAnythingButALiveInstance) {
  vela::jot::jotter_SetLevel(vela::jot::kLevelVerbose);
  const auto previous = vela::jot::jotter_SetAppender(&captureReport);
  int notAnInstance = 0;
  ReachabilityCallback(nullptr);
  ReachabilityCallback(&notAnInstance);
  // The returned owner is a temporary, so `gone` points at an instance already destroyed when the
  // callback runs.
  const void* gone = VelaReachability::reachabilityForInternetConnection().get();  // destroyed
  ReachabilityCallback(const_cast<void*>(gone));
  vela::jot::jotter_SetAppender(previous);
  ASSERT_EQ(gReports.size(), 3u);
  EXPECT_NE(gReports[0].find("info was NULL in ReachabilityCallback"), std::string::npos);
  EXPECT_NE(gReports[1].find("info was wrong class in ReachabilityCallback"), std::string::npos);
  EXPECT_NE(gReports[2].find("info was wrong class in ReachabilityCallback"), std::string::npos);
}

// The probe binds a netlink socket to the link and IPv4 address groups; only where that works must
// the notifier start.
TEST(Reachability, NotifierStartsAndStops) {
  // Where this process can join the route groups, the notifier must start.
  const int probe = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  struct sockaddr_nl groups {};
  groups.nl_family = AF_NETLINK;
  groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  const bool canWatch =
      probe >= 0 && ::bind(probe, reinterpret_cast<struct sockaddr*>(&groups), sizeof groups) == 0;
  if (probe >= 0) ::close(probe);
  if (!canWatch) GTEST_SKIP() << "no netlink route watch here";
  auto instance = VelaReachability::reachabilityForInternetConnection();
  ASSERT_TRUE(instance->VelastartNotifier());
  EXPECT_TRUE(instance->VelastartNotifier());  // already watching
  instance->VelastopNotifier();
  // Opened right after the stop, the pipe may get the descriptor numbers the watch freed; the
  // second stop must leave them open, which F_GETFD confirms.
  int reused[2];  // likely the numbers the watch gave back
  ASSERT_EQ(::pipe(reused), 0);
  instance->VelastopNotifier();  // does nothing: closes no one's descriptor
  EXPECT_NE(::fcntl(reused[0], F_GETFD), -1);
  EXPECT_NE(::fcntl(reused[1], F_GETFD), -1);
  ::close(reused[0]);
  ::close(reused[1]);
  // The monitor must still report started after both stops.
  EXPECT_TRUE(ReachabilityMonitorStarted());
}

}  // namespace
