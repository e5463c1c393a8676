// Usage events posted to a loopback report endpoint, decoded as a server would.
#include <thread>

#include <gtest/gtest.h>

#include "installer/installer_main_window_view_model.h"
#include "installer/installer_net_manager.h"
#include "installer/utils.h"
#include "loopback_http_server.h"
#include "platform/dispatch.h"
#include "platform/system_info.h"
#include "support/report_decoding.h"

namespace {

using namespace std::chrono_literals;
namespace pb = com::norvane::tanix::pb;
using quillo::testing::CannedResponse;
using quillo::testing::LoopbackHttpServer;

// The two loopback routes: the install information and the report endpoint.
constexpr const char* kInfoPath = "/web/mac/download";
constexpr const char* kReportPath = "/ombra/single";

class ReportSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route(kInfoPath, CannedResponse{.body = R"({"zip_version":"1.2.3.4","package_type":"beta"})"});
    server_.route(kReportPath, CannedResponse{.status = 200});
  }
  // Drops queued main-loop work and the forced system version, so neither leaks into the next
  // test.
  void TearDown() override {
    quillo::mainPlainLoop().clear();
    quillo::sysinfo::setOperatingSystemVersion(std::nullopt);
  }

  // The manager's clock always returns 1718879999. Passing no report URL turns reporting off,
  // which the test further down relies on.
  std::shared_ptr<quillo::InstallerNetManager> manager(std::optional<std::string> reportUrl) {
    return quillo::InstallerNetManager::create({.endpoint = server_.url(kInfoPath),
                                                .session = quillo::URLSession::make({}),
                                                .now = [] { return 1718879999.0; },
                                                .reportEndpoint = std::move(reportUrl)});
  }
  // Serves the main queue (the install information answers there) until
  // `count` reports have arrived.
  bool waitForReports(size_t count) {
    // Polls every 2 ms for up to 20 seconds, running pending main-loop tasks on each round so the
    // information reply can be handled and the report sent.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (server_.requestCount("POST", kReportPath) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      quillo::mainPlainLoop().runPending();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Decodes the index-th POST in arrival order. It strips the 8-character content= prefix,
  // form-decodes the rest, strips the report id and its comma, base64-decodes, then parses the
  // protobuf. A failed step records a test failure but carries on, with an empty string parsed as
  // the fallback.
  pb::QlStatPcAppCommonActionReport receivedReport(size_t index) {
    std::vector<quillo::testing::RecordedRequest> posts;
    for (auto& r : server_.requests()) {
      if (r.method == "POST") posts.push_back(r);
    }
    const auto& body = posts.at(index).body;
    EXPECT_TRUE(body.starts_with("content="));
    const auto text = quillo::testing::formDecode(body.substr(8));
    EXPECT_TRUE(text);
    const std::string prefix = "ql_stat_pc_app_common_action_report, ";
    EXPECT_TRUE(text->starts_with(prefix)) << *text;
    const auto bytes = quillo::testing::base64Decode(text->substr(prefix.size()));
    EXPECT_TRUE(bytes);
    pb::QlStatPcAppCommonActionReport report;
    EXPECT_TRUE(report.ParseFromString(bytes.value_or("")));
    return report;
  }

  LoopbackHttpServer server_;
};

TEST_F(ReportSenderTest, PostsTheReportWithBothHeadersAndTheSentFields) {
  quillo::sysinfo::setOperatingSystemVersion(quillo::sysinfo::OsVersion{14, 5, 0});
  auto m = manager(server_.url(kReportPath));
  // The provider's value, 42, becomes the report's vid.
  m->setVidProvider([] { return uint64_t{42}; });
  m->manualReport(pb::ql_pc_app_scene_intro_install, pb::ql_pc_app_action_click_install);
  ASSERT_TRUE(waitForReports(1));

  const auto post = server_.requests().back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, kReportPath);
  EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(post.header("Kb-OsType"), "5");
  // The body is form-encoded, so the blank after the report id's comma must not appear raw.
  EXPECT_EQ(post.body.find(' '), std::string::npos) << "no raw blank in the body";

  const auto report = receivedReport(0);
  EXPECT_EQ(report.base_log().id(), "ql_stat_pc_app_common_action_report");
  // 1718879999 leaves a remainder of 2399 modulo 3600, and taking that away gives 1718877600.
  EXPECT_EQ(report.base_log().clienttime(), 1718877600) << "truncated to the hour";
  EXPECT_EQ(report.base_log().vid(), 42u);
  EXPECT_EQ(report.base_log().app(), pb::native_app);
  EXPECT_EQ(report.base_log().appversion(), "1.2.3(4) beta");
  EXPECT_EQ(report.scene(), pb::ql_pc_app_scene_intro_install);
  EXPECT_EQ(report.action(), pb::ql_pc_app_action_click_install);
  // The machine's model (none on some machines) without its NUL, and the system's version.
  std::string model = quillo::Utils::deviceModelID().value_or("");
  std::erase(model, '\0');
  EXPECT_EQ(report.device_type(), model + ";macOS 14.5.0");
}

TEST_F(ReportSenderTest, MissingInstallInformationStillSendsWithAnEmptyVersion) {
  // A 500 for the install information does not stop the report: it goes out with an empty app
  // version and, with no vid provider set, vid 0.
  server_.route(kInfoPath, CannedResponse{.status = 500});
  auto m = manager(server_.url(kReportPath));
  m->manualReport(pb::ql_pc_app_scene_download_failed_network_error, pb::ql_pc_app_action_exposure);
  ASSERT_TRUE(waitForReports(1));
  const auto report = receivedReport(0);
  EXPECT_EQ(report.base_log().appversion(), "");
  EXPECT_EQ(report.base_log().vid(), 0u);
  EXPECT_EQ(report.scene(), pb::ql_pc_app_scene_download_failed_network_error);
}

TEST_F(ReportSenderTest, NoReportUrlSendsNothing) {
  auto m = manager(std::nullopt);
  m->manualReport(pb::ql_pc_app_scene_intro_install, pb::ql_pc_app_action_exposure);
  // The install information is fetched first; after it nothing may be posted.
  ASSERT_TRUE(server_.waitForRequests(kInfoPath, 1, 10s));
  // Runs the main loop briefly after the information request, so that any report that would follow
  // has a chance to be posted before the count is checked.
  quillo::mainPlainLoop().runFor(50ms);
  EXPECT_EQ(server_.requestCount("POST", kReportPath), 0u);
}

// The view model's report goes out through the manager it was given; scene and action are compared
// as their raw enum integers.
TEST_F(ReportSenderTest, ViewModelReportsThroughItsNetManager) {
  quillo::InstallerMainWindowViewModel viewModel({.netManager = manager(server_.url(kReportPath))});
  viewModel.report(pb::ql_pc_app_scene_intro_installed_switched,
                   pb::ql_pc_app_action_click_personalised_keyboard);
  ASSERT_TRUE(waitForReports(1));
  const auto report = receivedReport(0);
  EXPECT_EQ(report.scene(), 2);
  EXPECT_EQ(report.action(), 59);
}

TEST(ReportOutcomeTest, StatusesAndErrorsGiveTheirLogLines) {
  using quillo::describeReportOutcome;
  // Every 2xx is a success, and nothing outside it.
  for (int status : {200, 204, 299}) {
    quillo::HTTPURLResponse ok;
    ok.statusCode = status;
    const auto outcome = describeReportOutcome(ok, std::nullopt);
    EXPECT_TRUE(outcome.success) << status;
    EXPECT_EQ(outcome.message, "[Report] CGI report success. Status: " + std::to_string(status));
  }
  // 199 and 300 sit just outside 2xx and fail, as do the redirect and server error.
  for (int status : {199, 300, 302, 500}) {
    quillo::HTTPURLResponse answer;
    answer.statusCode = status;
    const auto outcome = describeReportOutcome(answer, std::nullopt);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, "[Report] CGI report failed. Status: " + std::to_string(status));
  }
  // With neither a response nor an error the outcome reports a non-HTTP response; with an error,
  // its localized description is quoted in the message.
  EXPECT_EQ(describeReportOutcome(std::nullopt, std::nullopt).message,
            "[Report] CGI response is not HTTPURLResponse.");
  quillo::URLError error;
  error.localizedDescription = "Connection refused";
  EXPECT_EQ(describeReportOutcome(std::nullopt, error).message,
            "[Report] CGI request failed: Connection refused");
}

}  // namespace
