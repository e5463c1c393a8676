/*
 * Tests the event-report encoder. A report is built from a scene, an action and a ReportContext,
 * then serialised. The serialised bytes are Base64-encoded after the report id and ", ", and the
 * resulting text is form-encoded into a content= body. The fixture's decode helper reverses each
 * of these steps with the support decoders and fails on any mismatch. Other tests pin exact
 * bodies, wire bytes, the hour truncation of the client time, the device type text and the
 * escaping rules.
 */
#include "installer/event_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/report_decoding.h"

namespace {

namespace pb = com::norvane::tanix::pb;
using quillo::ReportContext;
using quillo::testing::base64Decode;
using quillo::testing::formDecode;

// The device model is built with length 8, so it carries a trailing NUL byte. The round trip still
// expects "Mac14,2;macOS 14.5.0", so that byte does not reach device_type.
ReportContext sampleContext() {
  return ReportContext{.clientTime = 1718879999,
                       .appVersion = "1.2.3(4) beta",
                       .vid = 42,
                       .deviceModelId = std::string("Mac14,2\0", 8),
                       .systemVersion = "14.5.0"};
}

// Undoes every step of the body as the receiving server would.
class EventReportBodyTest : public testing::Test {
 protected:
  // Returns the report parsed from `body`; fails the test if any step fails.
  pb::QlStatPcAppCommonActionReport decode(const std::string& body) {
    // Returned default-built when a step fails, so the caller's field checks compare against
    // defaults and fail as well.
    pb::QlStatPcAppCommonActionReport report;
    const std::string_view prefix = "content=";
    EXPECT_TRUE(body.starts_with(prefix)) << body;
    // A raw space or '&' would be read by a form parser as a blank or as a field break, so both
    // must arrive escaped.
    EXPECT_EQ(body.find_first_of(" &"), std::string::npos) << body;
    const std::optional<std::string> text = formDecode(std::string_view(body).substr(prefix.size()));
    EXPECT_TRUE(text.has_value()) << body;
    if (!text) return report;
    // Once form-decoded, the text is the report id, a comma and a space, then the Base64 of the
    // serialised report.
    const std::string head = std::string(quillo::kCommonActionReportId) + ", ";
    EXPECT_TRUE(text->starts_with(head)) << *text;
    const std::optional<std::string> bytes = base64Decode(std::string_view(*text).substr(head.size()));
    EXPECT_TRUE(bytes.has_value()) << *text;
    if (bytes) {
      EXPECT_TRUE(report.ParseFromString(*bytes));
    }
    return report;
  }
};

TEST_F(EventReportBodyTest, RoundTripFindsEveryField) {
  const auto report = decode(quillo::commonActionReportBody(
      pb::ql_pc_app_scene_intro_install_failed, pb::ql_pc_app_action_click_install,
      sampleContext()));

  EXPECT_EQ(report.base_log().id(), "ql_stat_pc_app_common_action_report");
  // The context's 1718879999 is 2399 seconds past 1718877600, the multiple of 3600 below it, so
  // the hour-truncated value is sent.
  EXPECT_EQ(report.base_log().clienttime(), 1718877600);
  EXPECT_EQ(report.base_log().appversion(), "1.2.3(4) beta");
  EXPECT_EQ(report.base_log().vid(), 42u);
  // ReportContext has no app field, so the encoder fills in native_app on its own.
  EXPECT_EQ(report.base_log().app(), pb::native_app);
  EXPECT_EQ(report.scene(), pb::ql_pc_app_scene_intro_install_failed);
  EXPECT_EQ(report.action(), pb::ql_pc_app_action_click_install);
  EXPECT_EQ(report.action_context(), "");
  // device_type joins the model and the system version as "<model>;macOS <version>".
  EXPECT_EQ(report.device_type(), "Mac14,2;macOS 14.5.0");
}

TEST_F(EventReportBodyTest, EveryPaddingLengthSurvives) {
  // Growing versions move the serialised size through every length mod 3.
  for (const char* version : {"", "1", "12", "123", "版本 1.0+beta/2=3"}) {
    ReportContext context = sampleContext();
    context.appVersion = version;
    const auto report = decode(quillo::commonActionReportBody(
        pb::ql_pc_app_scene_intro_install, pb::ql_pc_app_action_exposure, context));
    EXPECT_EQ(report.base_log().appversion(), version);
  }
}

TEST_F(EventReportBodyTest, PlusInBase64SurvivesAFormDecoder) {
  // Search a user id whose Base64 holds a '+': sent raw it would decode to a blank.
  for (uint64_t vid = 1; vid < 100000; ++vid) {
    ReportContext context = sampleContext();
    context.vid = vid;
    const auto report = quillo::makeCommonActionReport(pb::ql_pc_app_scene_intro_install,
                                                       pb::ql_pc_app_action_exposure, context);
    // reportText is the text before form encoding, so a '+' there has to appear as %2B in the
    // body.
    if (quillo::reportText(quillo::kCommonActionReportId, report).find('+') == std::string::npos) {
      continue;
    }
    const std::string body = quillo::commonActionReportBody(
        pb::ql_pc_app_scene_intro_install, pb::ql_pc_app_action_exposure, context);
    EXPECT_NE(body.find("%2B"), std::string::npos);
    EXPECT_EQ(decode(body).base_log().vid(), vid);
    // One such id is enough. Leaving the loop means none of the ids from 1 to 99999 produced a
    // '+'.
    return;
  }
  FAIL() << "no user id produced a '+' in the Base64 text";
}

// The exact bodies of the controller's events, as the report server
// receives them: a change of a field's number or value, of the header, of
// the Base64 or of the form encoding shows here. The Base64 of the header
// (and of the report's first bytes) is shared by the events of one context.
TEST(EventReportTest, EachEventSendsItsExactBody) {
  // The form-encoded prefix: the report id, a comma, and the space written as %20.
  const std::string kHead = "content=ql_stat_pc_app_common_action_report,%20";
  const std::string kUserHeader =
      "Cj4KI3FsX3N0YXRfcGNfYXBwX2NvbW1vbl9hY3Rpb25fcmVwb3J0EKD7z7MGGg0xLjIuMyg0KSBiZXRhICoo";
  // No user id and no version: keys 0x20 and 0x1A are left out.
  const std::string kNoUserHeader = "Ci0KI3FsX3N0YXRfcGNfYXBwX2NvbW1vbl9hY3Rpb25fcmVwb3J0EKD7z7MGKAEQ";
  const ReportContext user = sampleContext();
  ReportContext noUser = user;
  noUser.vid = 0;
  noUser.appVersion = "";
  const struct {
    pb::QlStatPcAppCommonScene scene;
    pb::QlStatPcAppCommonAction action;
    bool withUser;
    const char* tail;
  } events[] = {
      {pb::ql_pc_app_scene_intro_install, pb::ql_pc_app_action_exposure, true,
       "ARABGAEqFE1hYzE0LDI7bWFjT1MgMTQuNS4w"},
      {pb::ql_pc_app_scene_intro_install, pb::ql_pc_app_action_click_install, true,
       "ARABGAIqFE1hYzE0LDI7bWFjT1MgMTQuNS4w"},
      {pb::ql_pc_app_scene_intro_install_failed, pb::ql_pc_app_action_click_install, true,
       "ARAEGAIqFE1hYzE0LDI7bWFjT1MgMTQuNS4w"},
      {pb::ql_pc_app_scene_intro_installed_switched, pb::ql_pc_app_action_exposure, true,
       "ARACGAEqFE1hYzE0LDI7bWFjT1MgMTQuNS4w"},
      {pb::ql_pc_app_scene_intro_installed_switched, pb::ql_pc_app_action_click_personalised_keyboard,
       true, "ARACGDsqFE1hYzE0LDI7bWFjT1MgMTQuNS4w"},
      {pb::ql_pc_app_scene_intro_installed_unswitched, pb::ql_pc_app_action_exposure, true,
       "ARADGAEqFE1hYzE0LDI7bWFjT1MgMTQuNS4w"},
      {pb::ql_pc_app_scene_intro_install_failed, pb::ql_pc_app_action_exposure, true,
       "ARAEGAEqFE1hYzE0LDI7bWFjT1MgMTQuNS4w"},
      {pb::ql_pc_app_scene_download_failed_low_disk_space, pb::ql_pc_app_action_exposure, false,
       "OBgBKhRNYWMxNCwyO21hY09TIDE0LjUuMA=="},
      {pb::ql_pc_app_scene_download_failed_network_error, pb::ql_pc_app_action_exposure, false,
       "ORgBKhRNYWMxNCwyO21hY09TIDE0LjUuMA=="},
      {pb::ql_pc_app_scene_download_failed_package_invalid, pb::ql_pc_app_action_exposure, false,
       "OhgBKhRNYWMxNCwyO21hY09TIDE0LjUuMA=="},
  };
  for (const auto& e : events) {
    // Rows marked withUser use the sample context and kUserHeader. The others use the context
    // without user id or version, and kNoUserHeader.
    EXPECT_EQ(quillo::commonActionReportBody(e.scene, e.action, e.withUser ? user : noUser),
              kHead + (e.withUser ? kUserHeader : kNoUserHeader) + e.tail)
        << "scene " << e.scene << " action " << e.action;
  }
}

TEST(EventReportTest, ClientTimeIsTruncatedToTheHour) {
  // Each time is floored to a multiple of 3600. 1718881199 is one second short of 1718881200 and
  // falls to 1718877600, and 3599 falls to 0.
  EXPECT_EQ(quillo::generateBaseMsg("", "id", 1718877600, 0).clienttime(), 1718877600);
  EXPECT_EQ(quillo::generateBaseMsg("", "id", 1718881199, 0).clienttime(), 1718877600);
  EXPECT_EQ(quillo::generateBaseMsg("", "id", 1718881200, 0).clienttime(), 1718881200);
  EXPECT_EQ(quillo::generateBaseMsg("", "id", 3599, 0).clienttime(), 0);
}

TEST(EventReportTest, UnknownModelStillNamesTheSystem) {
  ReportContext context = sampleContext();
  context.deviceModelId = "";
  EXPECT_EQ(quillo::makeCommonActionReport(pb::ql_pc_app_scene_intro_install,
                                           pb::ql_pc_app_action_exposure, context)
                .device_type(),
            ";macOS 14.5.0");
}

TEST(EventReportTest, ReportMatchesTheSchemaWireBytes) {
  ReportContext context = sampleContext();
  // A plain model without the trailing NUL, so the serialised size comes to exactly 90 bytes.
  context.deviceModelId = "Mac14,2";
  std::string wire;
  ASSERT_TRUE(quillo::makeCommonActionReport(pb::ql_pc_app_scene_intro_install,
                                             pb::ql_pc_app_action_exposure, context)
                  .SerializeToString(&wire));
  // A fixed length catches any field that is added, dropped or resized. The two slices then pin
  // the bytes at the start and at offset 64.
  ASSERT_EQ(wire.size(), 90u);
  EXPECT_EQ(wire.substr(0, 4), std::string("\x0A\x3E\x0A\x23"));
  // No key 0x22: the empty action context is not written.
  EXPECT_EQ(wire.substr(64, 6), std::string("\x10\x01\x18\x01\x2A\x14"));
}

TEST(EventReportTest, EmptyReportGivesAnEmptyBase64Part) {
  // A default report serialises to no bytes, whose Base64 is empty, leaving only the id and its
  // separator.
  EXPECT_EQ(quillo::reportText("rid", pb::QlStatPcAppCommonActionReport()), "rid, ");
}

TEST(EventReportTest, FormBodyEscapesAsTheQuerySetExceptPlus) {
  // The space and '+' are escaped while ',', '/' and '=' stay as they are, so a form decoder
  // cannot turn a Base64 '+' into a space.
  EXPECT_EQ(quillo::reportFormBody("a, b+c/d=="), "content=a,%20b%2Bc/d==");
  EXPECT_EQ(quillo::reportFormBody("~-._!$'()*;:@?"), "content=~-._!$'()*;:@?");
  // Each character outside the kept set becomes '%' followed by two uppercase hex digits.
  EXPECT_EQ(quillo::reportFormBody("\"#%<>[]\\^`{|}"),
            "content=%22%23%25%3C%3E%5B%5D%5C%5E%60%7B%7C%7D");
  // The ends of the three letter and digit ranges stay as they are.
  EXPECT_EQ(quillo::reportFormBody("AZaz09"), "content=AZaz09");
  // Non-ASCII text is escaped byte by byte in its UTF-8 form: 'é' is the two bytes C3 A9, and the
  // newline follows.
  EXPECT_EQ(quillo::reportFormBody("é\n"), "content=%C3%A9%0A");
  EXPECT_EQ(quillo::reportFormBody(""), "content=");
}

}  // namespace
