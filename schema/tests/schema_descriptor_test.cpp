// The whole schema, checked through its descriptors: every definition file
// defines what it should, and every message survives a round trip with all of
// its fields set. The spot checks pin down wire details that peers rely on.
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <gtest/gtest.h>

#include "schema/App.pb.h"
#include "schema/BaseMsg.pb.h"
#include "schema/DeviceSync.pb.h"
#include "schema/DictUpdate.pb.h"
#include "schema/FyvoiceUpload.pb.h"
#include "schema/QlAbTestCommon.pb.h"
#include "schema/QlBookvideo.pb.h"
#include "schema/QlGetFeatures.pb.h"
#include "schema/QlRc.pb.h"
#include "schema/QuilloCommunication.pb.h"

namespace {

// No `using namespace` for the packages: the files without one put names such
// as `App`, `Command` and `Source` into the global namespace.
namespace qpb = com::norvane::quillo::pb;
namespace tpb = com::norvane::tanix::pb;
using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;
using google::protobuf::Reflection;
using google::protobuf::util::MessageDifferencer;

// Shorthands for the syntax column of kFiles; SchemaFileTest compares that column with
// FileDescriptor::syntax() for each file.
constexpr auto kProto2 = FileDescriptor::SYNTAX_PROTO2;
constexpr auto kProto3 = FileDescriptor::SYNTAX_PROTO3;
// Package named in the rows of the report files, which are 119 of the 134 rows (the Header, Input,
// Media and Apps topics); messagesInPackage(kReport) picks the messages whose field 1 must be the
// base_log header.
constexpr std::string_view kReport = "com.norvane.tanix.pb";

// Groups the rows of kFiles so that kTopics can state totals per group; SCOPED_TRACE prints a
// topic as its integer, Header as 0 up to Client as 6.
enum class Topic { Header, Input, Media, Apps, Service, Sync, Client };

// What each definition file defines. Nested types count; map entries do not.
struct FileShape {
  // File name as the generated pool knows it; it is the key for FindFileByName, and the part
  // before its first dot becomes the parametrised test's name.
  std::string_view name;
  Topic topic;
  FileDescriptor::Syntax syntax;
  // Empty for files without a package statement, because FileDescriptor::package() is then empty
  // too.
  std::string_view package;
  // Counted as messagesOf counts: nested messages included, the entries protoc makes for map
  // fields left out.
  int messages;
  // Counted as enumsOf counts: file-level enumerations plus those nested inside any counted
  // message.
  int enums;
  // Sum of field_count over the counted messages, so a map field counts once, in the message that
  // declares it, and its entry's key and value do not count.
  int fields;  // over all of its messages
  int values;  // over all of its enumerations
};

// Hand-kept table that drives SchemaFileTest, messagesInPackage and allMessageNames; its length
// must equal both the number of files in the reference and the 134 checked against the topic sums.
constexpr FileShape kFiles[] = {
    {"App.proto", Topic::Header, kProto3, kReport, 0, 1, 0, 6},
    {"BaseMsg.proto", Topic::Header, kProto3, kReport, 1, 0, 5, 0},
    {"QlAppPcInstallSource.proto", Topic::Header, kProto3, kReport, 0, 1, 0, 35},
    {"QlStatAppPcInstall.proto", Topic::Header, kProto3, kReport, 1, 0, 3, 0},
    {"QlStatPcAppCommonAction.proto", Topic::Header, kProto3, kReport, 0, 1, 0, 258},
    {"QlStatPcAppCommonActionReport.proto", Topic::Header, kProto3, kReport, 1, 0, 20, 0},
    {"QlStatPcAppCommonScene.proto", Topic::Header, kProto3, kReport, 0, 1, 0, 72},
    {"QlVmodeSource.proto", Topic::Header, kProto3, kReport, 0, 1, 0, 10},
    {"QlCalculatorAction.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 2},
    {"QlClipboardAction.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 32},
    {"QlClipboardScene.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 13},
    {"QlCommonAction.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 2},
    {"QlExpectWordInDict.proto", Topic::Input, kProto3, kReport, 1, 0, 2, 0},
    {"QlKeyType.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 5},
    {"QlKeyboardType.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 9},
    {"QlStatAssociationReport.proto", Topic::Input, kProto3, kReport, 1, 0, 27, 0},
    {"QlStatAssociationSelectType.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 3},
    {"QlStatAssociationUserActionReport.proto", Topic::Input, kProto3, kReport, 1, 0, 22, 0},
    {"QlStatBadcaseAssociateReport.proto", Topic::Input, kProto3, kReport, 1, 0, 5, 0},
    {"QlStatBadcaseCandidateReport.proto", Topic::Input, kProto3, kReport, 1, 0, 5, 0},
    {"QlStatBadcaseEmojiReport.proto", Topic::Input, kProto3, kReport, 1, 0, 5, 0},
    {"QlStatBadcaseHandwritingReport.proto", Topic::Input, kProto3, kReport, 1, 0, 10, 0},
    {"QlStatBadcaseReport.proto", Topic::Input, kProto3, kReport, 1, 0, 13, 0},
    {"QlStatCalculatorActionReport.proto", Topic::Input, kProto3, kReport, 1, 0, 9, 0},
    {"QlStatCalculatorUserActionReport.proto", Topic::Input, kProto3, kReport, 1, 0, 8, 0},
    {"QlStatCandidateActionReport.proto", Topic::Input, kProto3, kReport, 1, 0, 7, 0},
    {"QlStatCandidateClickReport.proto", Topic::Input, kProto3, kReport, 1, 0, 42, 0},
    {"QlStatCandidateDeleteReport.proto", Topic::Input, kProto3, kReport, 1, 0, 3, 0},
    {"QlStatCandidateScene.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 7},
    {"QlStatCandidateUserActionReport.proto", Topic::Input, kProto3, kReport, 1, 0, 5, 0},
    {"QlStatCandidateUserClickReport.proto", Topic::Input, kProto3, kReport, 1, 0, 28, 0},
    {"QlStatClipboardActionReport.proto", Topic::Input, kProto3, kReport, 1, 0, 8, 0},
    {"QlStatCloudCandidateActionReport.proto", Topic::Input, kProto3, kReport, 1, 0, 14, 0},
    {"QlStatCommonTermsAction.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 20},
    {"QlStatCommonTermsUserActionReport.proto", Topic::Input, kProto3, kReport, 1, 0, 7, 0},
    {"QlStatCorrectionAction.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 7},
    {"QlStatCorrectionActionReport.proto", Topic::Input, kProto3, kReport, 1, 0, 10, 0},
    {"QlStatCorrectionUserActionReport.proto", Topic::Input, kProto3, kReport, 1, 0, 8, 0},
    {"QlStatFindWordsAction.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 4},
    {"QlStatFindWordsScene.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 9},
    {"QlStatFindWordsUserClickReport.proto", Topic::Input, kProto3, kReport, 1, 0, 4, 0},
    {"QlStatGroupClipboardUserActionReport.proto", Topic::Input, kProto3, kReport, 1, 0, 14, 0},
    {"QlStatQuery.proto", Topic::Input, kProto3, kReport, 1, 0, 5, 0},
    {"QlStatSentType.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 3},
    {"QlStatTranslateInputAction.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 9},
    {"QlStatTranslateInputActionReport.proto", Topic::Input, kProto3, kReport, 1, 0, 11, 0},
    {"QlStatTranslateInputLanguageSetting.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 4},
    {"QlStatTranslateInputModule.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 2},
    {"QlStatTranslateInputScene.proto", Topic::Input, kProto3, kReport, 0, 1, 0, 5},
    {"GuAiChatAction.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 20},
    {"GuAiChatItemType.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 7},
    {"GuAiChatModule.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 5},
    {"GuAiChatScene.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 1},
    {"QlAiQuestionAction.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 53},
    {"QlAiQuestionSource.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 9},
    {"QlMediaActionSource.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 7},
    {"QlMediaItemtype.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 10},
    {"QlStatAiQuestionActionReport.proto", Topic::Media, kProto3, kReport, 1, 0, 44, 0},
    {"QlStatAiQuestionUserActionReport.proto", Topic::Media, kProto3, kReport, 1, 0, 43, 0},
    {"QlStatEmojiAction.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 23},
    {"QlStatEmojiActionReport.proto", Topic::Media, kProto3, kReport, 1, 0, 26, 0},
    {"QlStatEmojiClickReport.proto", Topic::Media, kProto3, kReport, 1, 0, 18, 0},
    {"QlStatEmojiExitSource.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 7},
    {"QlStatEmojiItemFormat.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 5},
    {"QlStatEmojiItemReport.proto", Topic::Media, kProto3, kReport, 1, 0, 23, 0},
    {"QlStatEmojiItemSource.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 5},
    {"QlStatEmojiQueryStatus.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 5},
    {"QlStatEmojiRequestFailType.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 4},
    {"QlStatEmojiRequestType.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 3},
    {"QlStatEmojiSource.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 10},
    {"QlStatEmojiType.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 3},
    {"QlStatEmojiUserActionReport.proto", Topic::Media, kProto3, kReport, 1, 0, 31, 0},
    {"QlStatKaomojiAction.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 4},
    {"QlStatKaomojiActionReport.proto", Topic::Media, kProto3, kReport, 1, 0, 12, 0},
    {"QlStatKaomojiUserActionReport.proto", Topic::Media, kProto3, kReport, 1, 0, 11, 0},
    {"QlStatKeyboardAiChatActionReport.proto", Topic::Media, kProto3, kReport, 1, 0, 17, 0},
    {"QlStatKeyboardAiChatUserActionReport.proto", Topic::Media, kProto3, kReport, 1, 0, 13, 0},
    {"QlStatMediaAction.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 9},
    {"QlStatMediaActionReport.proto", Topic::Media, kProto3, kReport, 1, 0, 15, 0},
    {"QlStatMediaUserActionReport.proto", Topic::Media, kProto3, kReport, 1, 0, 11, 0},
    {"QlStatVmodeUserActionReport.proto", Topic::Media, kProto3, kReport, 1, 0, 15, 0},
    {"QlStatVoiceInputAction.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 28},
    {"QlStatVoiceInputActionReport.proto", Topic::Media, kProto3, kReport, 1, 0, 29, 0},
    {"QlStatVoiceInputContentActionReport.proto", Topic::Media, kProto3, kReport, 1, 0, 31, 0},
    {"QlStatVoiceInputLanguageSetting.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 6},
    {"QlStatVoiceInputPunctuationSetting.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 4},
    {"QlStatVoiceInputScene.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 14},
    {"QlVmodeAction.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 22},
    {"QlVmodeScene.proto", Topic::Media, kProto3, kReport, 0, 1, 0, 6},
    {"FyPieces.proto", Topic::Apps, kProto3, kReport, 1, 0, 5, 0},
    {"QlDictUpdateStatusReport.proto", Topic::Apps, kProto3, kReport, 1, 0, 21, 0},
    {"QlEventCostTimeReport.proto", Topic::Apps, kProto3, kReport, 1, 0, 5, 0},
    {"QlEventCostType.proto", Topic::Apps, kProto3, kReport, 0, 1, 0, 10},
    {"QlExceptionEventReport.proto", Topic::Apps, kProto3, kReport, 1, 0, 12, 0},
    {"QlExceptionSubtype.proto", Topic::Apps, kProto3, kReport, 0, 1, 0, 3},
    {"QlExceptionType.proto", Topic::Apps, kProto3, kReport, 0, 1, 0, 46},
    {"QlInitZphwResetCandidate.proto", Topic::Apps, kProto3, kReport, 1, 0, 9, 0},
    {"QlMacMonitorType.proto", Topic::Apps, kProto3, kReport, 0, 1, 0, 4},
    {"QlMacUsageMonitor.proto", Topic::Apps, kProto3, kReport, 1, 0, 8, 0},
    {"QlPerformanceProcess.proto", Topic::Apps, kProto3, kReport, 1, 0, 4, 0},
    {"QlPerformanceProcessType.proto", Topic::Apps, kProto3, kReport, 0, 1, 0, 4},
    {"QlPieces.proto", Topic::Apps, kProto3, kReport, 1, 0, 6, 0},
    {"QlProcesKeySubType.proto", Topic::Apps, kProto3, kReport, 0, 1, 0, 4},
    {"QlProcessHotStart.proto", Topic::Apps, kProto3, kReport, 1, 0, 13, 0},
    {"QlProcessInit.proto", Topic::Apps, kProto3, kReport, 1, 0, 8, 0},
    {"QlProcessKeyCost.proto", Topic::Apps, kProto3, kReport, 1, 0, 29, 0},
    {"QlProcessStart.proto", Topic::Apps, kProto3, kReport, 1, 0, 14, 0},
    {"QlStatAppActiveReport.proto", Topic::Apps, kProto3, kReport, 1, 0, 12, 0},
    {"QlStatAppCommonAction.proto", Topic::Apps, kProto3, kReport, 0, 1, 0, 222},
    {"QlStatAppCommonActionReport.proto", Topic::Apps, kProto3, kReport, 1, 0, 14, 0},
    {"QlStatAppCommonScene.proto", Topic::Apps, kProto3, kReport, 0, 1, 0, 71},
    {"QlStatKeyboardActiveActionSecond.proto", Topic::Apps, kProto3, kReport, 0, 1, 0, 3},
    {"QlStatKeyboardActiveReport.proto", Topic::Apps, kProto3, kReport, 1, 0, 27, 0},
    {"QlStatKeyboardCommonAction.proto", Topic::Apps, kProto3, kReport, 0, 1, 0, 31},
    {"QlStatKeyboardCommonActionReport.proto", Topic::Apps, kProto3, kReport, 1, 0, 4, 0},
    {"QlStatKeyboardCommonScene.proto", Topic::Apps, kProto3, kReport, 0, 1, 0, 10},
    {"QlStatKeyboardInitiateStartReport.proto", Topic::Apps, kProto3, kReport, 1, 0, 5, 0},
    {"QlStatKeyboardLostReport.proto", Topic::Apps, kProto3, kReport, 1, 0, 4, 0},
    {"QlStatPcAppButtonStatusReport.proto", Topic::Apps, kProto3, kReport, 1, 0, 41, 0},
    {"BusLogSample.proto", Topic::Service, kProto2, "", 4, 0, 10, 0},
    {"Fybase.proto", Topic::Service, kProto2, "FYBase", 16, 0, 23, 0},
    {"FyvoiceUpload.proto", Topic::Service, kProto2, "FYVoiceUpload", 4, 0, 20, 0},
    {"Kbappcomm.proto", Topic::Service, kProto2, "kbappcomm", 5, 0, 15, 0},
    {"QuilloCommunication.proto", Topic::Service, kProto2, "", 13, 2, 29, 16},
    {"Chat.proto", Topic::Sync, kProto2, "", 13, 3, 50, 14},
    {"DeviceSync.proto", Topic::Sync, kProto3, "QLDeviceSync", 47, 1, 171, 8},
    {"DictUpdate.proto", Topic::Client, kProto3, "com.norvane.quillo.pb", 12, 6, 86, 32},
    {"QlAbTest.proto", Topic::Client, kProto3, "com.norvane.quillo.pb", 2, 0, 8, 0},
    {"QlAbTestCommon.proto", Topic::Client, kProto3, "com.norvane.quillo.pb", 7, 3, 20, 17},
    {"QlBookvideo.proto", Topic::Client, kProto2, "", 6, 1, 21, 3},
    {"QlGetDeviceBenchMark.proto", Topic::Client, kProto3, "com.norvane.pilok.pb", 3, 0, 7, 0},
    {"QlGetFeatures.proto", Topic::Client, kProto3, "", 2, 1, 4, 3},
    {"QlRc.proto", Topic::Client, kProto2, "", 7, 4, 18, 21},
    {"QlaskAicommand.proto", Topic::Client, kProto3, "com.norvane.quillo.pb", 6, 1, 11, 4},
};

// How many messages and enumerations each topic's files define in all.
struct TopicTotals {
  // One row per Topic; EachTopicDefinesItsStatedCounts recounts kFiles and compares each total, so
  // a row filed under the wrong topic or miscounted changes a sum.
  Topic topic;
  int files;
  int messages;
  int enums;
};

// Example for Header: its 8 rows declare 1 message each in BaseMsg, QlStatAppPcInstall and
// QlStatPcAppCommonActionReport (3 in all) and 1 enumeration in each of the other five (5 in all).
constexpr TopicTotals kTopics[] = {
    {Topic::Header, 8, 3, 5},   {Topic::Input, 41, 24, 17}, {Topic::Media, 40, 15, 25},
    {Topic::Apps, 30, 19, 11},  {Topic::Service, 5, 42, 2}, {Topic::Sync, 2, 60, 4},
    {Topic::Client, 8, 45, 16},
};

// The generated pool holds the descriptors of the schema files linked into this binary;
// FindFileByName on it returns null for a file that is not.
const DescriptorPool& pool() { return *DescriptorPool::generated_pool(); }

// Builds the expected wire bytes as a std::string so they compare with serialized output byte for
// byte, zero bytes and bytes above 0x7F included.
std::string bytes(std::initializer_list<unsigned char> list) {
  return std::string(list.begin(), list.end());
}

// EXPECT_TRUE records a failed serialisation (for example, a required field left unset) but still
// returns whatever was written, so the caller's comparison runs and reports as well.
std::string serialized(const Message& message) {
  std::string out;
  EXPECT_TRUE(message.SerializeToString(&out));
  return out;
}

// Messages, nested ones included, but not the entries protoc makes for maps.
void collectMessages(const Descriptor* message, std::vector<const Descriptor*>& out) {
  // Map fields make protoc add a nested entry type marked map_entry; skipping it keeps kFiles and
  // the reference free of those types, and typeOf describes the map on its owning field instead.
  if (message->options().map_entry()) return;
  out.push_back(message);
  for (int i = 0; i < message->nested_type_count(); ++i) {
    collectMessages(message->nested_type(i), out);
  }
}

// Only top-level types are read from the file; collectMessages supplies every nested level below
// them.
std::vector<const Descriptor*> messagesOf(const FileDescriptor* file) {
  std::vector<const Descriptor*> out;
  for (int i = 0; i < file->message_type_count(); ++i) collectMessages(file->message_type(i), out);
  return out;
}

// File-level enumerations come first; because messagesOf already holds every nested message, an
// enumeration nested two levels deep is found by the one loop over messages.
std::vector<const EnumDescriptor*> enumsOf(const FileDescriptor* file) {
  std::vector<const EnumDescriptor*> out;
  for (int i = 0; i < file->enum_type_count(); ++i) out.push_back(file->enum_type(i));
  for (const Descriptor* message : messagesOf(file)) {
    for (int i = 0; i < message->enum_type_count(); ++i) out.push_back(message->enum_type(i));
  }
  return out;
}

TEST(SchemaShapeTest, EachTopicDefinesItsStatedCounts) {
  for (const TopicTotals& totals : kTopics) {
    // Gives the topic's number in the failure output, since the loop's checks are otherwise the
    // same for every topic.
    SCOPED_TRACE(static_cast<int>(totals.topic));
    int files = 0, messages = 0, enums = 0;
    for (const FileShape& file : kFiles) {
      if (file.topic != totals.topic) continue;
      ++files;
      messages += file.messages;
      enums += file.enums;
    }
    EXPECT_EQ(files, totals.files);
    EXPECT_EQ(messages, totals.messages);
    EXPECT_EQ(enums, totals.enums);
  }
  // 8 + 41 + 40 + 30 + 5 + 2 + 8 = 134, the file counts in kTopics.
  EXPECT_EQ(std::size(kFiles), 134u);
}

// Scalars: neither lists, nor maps, nor messages.
bool isScalar(const FieldDescriptor* field) {
  // A map field is repeated, so it is excluded here too; singular enumerations, strings and bytes
  // count as scalars.
  return !field->is_repeated() && field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE;
}

// Selects files by the package column of kFiles, not by the descriptor's own package, so an empty
// package selects the rows for files without a package statement.
std::vector<const Descriptor*> messagesInPackage(std::string_view package) {
  std::vector<const Descriptor*> out;
  for (const FileShape& shape : kFiles) {
    if (shape.package != package) continue;
    // FindFileByName takes a std::string, hence the copy out of the string_view.
    const FileDescriptor* file = pool().FindFileByName(std::string(shape.name));
    if (file == nullptr) continue;  // SchemaFileTest reports it
    for (const Descriptor* message : messagesOf(file)) out.push_back(message);
  }
  return out;
}

// Applies to every message of the report package: field 1 is the shared header, and no scalar has
// explicit presence.
TEST(SchemaShapeTest, ReportsLeadWithTheHeaderAndLeaveZeroScalarsOut) {
  auto reports = messagesInPackage(kReport);
  // BaseMsg is the header itself, not a report; it is removed by descriptor pointer, which is
  // unique for each type within the generated pool.
  std::erase(reports, tpb::BaseMsg::descriptor());
  // The report rows declare 3 + 24 + 15 + 19 = 61 messages; without BaseMsg that leaves 60.
  ASSERT_EQ(reports.size(), 60u);
  for (const Descriptor* report : reports) {
    SCOPED_TRACE(report->full_name());
    const FieldDescriptor* first = report->FindFieldByNumber(1);
    // ASSERT_NE ends the whole test body on failure, not just this iteration, so reports later in
    // the vector are then not checked.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name(), "base_log");
    ASSERT_NE(first->message_type(), nullptr);
    EXPECT_EQ(first->message_type()->full_name(), "com.norvane.tanix.pb.BaseMsg");
    for (int i = 0; i < report->field_count(); ++i) {
      if (isScalar(report->field(i))) {
        // Without presence a proto3 scalar is left out of the encoding while it is zero, so no
        // report field may be declared with the optional keyword.
        EXPECT_FALSE(report->field(i)->has_presence()) << report->field(i)->name();
      }
    }
  }
}

// The opposite rule to the reports: every scalar of this package carries presence, so a value set
// to zero is still encoded (see Proto3OptionalZeroIsStillWritten).
TEST(SchemaShapeTest, DeviceSyncScalarsAreWrittenOnceSetEvenWhenZero) {
  const auto messages = messagesInPackage("QLDeviceSync");
  // 47 is the message count in the DeviceSync.proto row of kFiles.
  ASSERT_EQ(messages.size(), 47u);
  for (const Descriptor* message : messages) {
    for (int i = 0; i < message->field_count(); ++i) {
      if (isScalar(message->field(i))) {
        EXPECT_TRUE(message->field(i)->has_presence()) << message->field(i)->full_name();
      }
    }
  }
}

// Found by googletest through argument-dependent lookup in this namespace, so failure messages
// name the file instead of dumping the struct's bytes.
void PrintTo(const FileShape& shape, std::ostream* out) { *out << shape.name; }

// One instance per row of kFiles, checked against the descriptor the generated pool holds for that
// file.
class SchemaFileTest : public testing::TestWithParam<FileShape> {};

TEST_P(SchemaFileTest, DefinesWhatItShould) {
  const FileShape& shape = GetParam();
  const FileDescriptor* file = pool().FindFileByName(std::string(shape.name));
  // A file whose generated code is not in the binary cannot be found; the fatal assert stops this
  // instance, since all later checks need the descriptor.
  ASSERT_NE(file, nullptr) << "not linked in";
  EXPECT_EQ(file->syntax(), shape.syntax);
  EXPECT_EQ(file->package(), shape.package);

  const auto messages = messagesOf(file);
  const auto enums = enumsOf(file);
  int fields = 0, values = 0;
  for (const Descriptor* message : messages) fields += message->field_count();
  // Values are summed over enumsOf's list, so enumerations nested in messages count toward the
  // file's total.
  for (const EnumDescriptor* e : enums) values += e->value_count();
  EXPECT_EQ(static_cast<int>(messages.size()), shape.messages);
  EXPECT_EQ(static_cast<int>(enums.size()), shape.enums);
  EXPECT_EQ(fields, shape.fields);
  EXPECT_EQ(values, shape.values);
}

// Example: "QlRc.proto" gives "QlRc"; with no dot, find returns npos and substr keeps the whole
// name. googletest requires these names to be unique within the suite.
std::string fileTestName(const testing::TestParamInfo<FileShape>& info) {
  std::string name(info.param.name);
  return name.substr(0, name.find('.'));
}

INSTANTIATE_TEST_SUITE_P(AllFiles, SchemaFileTest, testing::ValuesIn(kFiles), fileTestName);

// The golden: SCHEMA_REFERENCE lists, per definition file, every message with
// its fields and every enumeration with its values, one line each (its head
// says the form). It is kept by hand, apart from the .proto files, so that a
// change nobody meant shows. The descriptors are written out in that form and
// compared entry by entry.
using Entries = std::map<std::string, std::vector<std::string>>;  // "message X" -> lines

// Example: a map from string to string gives "map<string,string>"; message and enumeration types
// give their full names, and anything else gives the type's schema keyword, such as "int32" or
// "bytes".
std::string typeOf(const FieldDescriptor* field) {
  if (field->is_map()) {
    const Descriptor* entry = field->message_type();
    return "map<" + typeOf(entry->map_key()) + "," + typeOf(entry->map_value()) + ">";
  }
  if (field->type() == FieldDescriptor::TYPE_MESSAGE) return field->message_type()->full_name();
  if (field->type() == FieldDescriptor::TYPE_ENUM) return field->enum_type()->full_name();
  return field->type_name();
}

std::string labelOf(const FieldDescriptor* field) {
  // Order matters here: a map field is also repeated and a packed field is repeated too, so is_map
  // and is_packed must be tested before is_repeated. "singular" marks a proto3 field without the
  // optional keyword.
  std::string label = field->is_map()                 ? "map"
                      : field->is_required()          ? "required"
                      : field->is_packed()            ? "repeated,packed"
                      : field->is_repeated()          ? "repeated"
                      : field->has_optional_keyword() ? "optional"
                                                      : "singular";
  // Copying into a FieldDescriptorProto yields the default as the schema's own text (a number's
  // digits, an enumeration value's name), so it need not be formatted per type here.
  if (field->has_default_value()) {
    google::protobuf::FieldDescriptorProto written;
    field->CopyTo(&written);
    label += " default=" + written.default_value();
  }
  return label;
}

// Example of a field line: field 3 named action of type int32, declared without optional in
// proto3, gives "3 action int32 singular"; a value line is just "number name".
Entries describe(const FileDescriptor* file) {
  Entries out;
  for (const Descriptor* message : messagesOf(file)) {
    // operator[] creates the entry even for a message without fields, so an empty message still
    // has a scope to match in the reference.
    auto& lines = out["message " + message->full_name()];
    for (int i = 0; i < message->field_count(); ++i) {
      const FieldDescriptor* field = message->field(i);
      lines.push_back(std::to_string(field->number()) + " " + field->name() + " " + typeOf(field) +
                      " " + labelOf(field));
    }
  }
  for (const EnumDescriptor* e : enumsOf(file)) {
    auto& lines = out["enum " + e->full_name()];
    for (int i = 0; i < e->value_count(); ++i) {
      lines.push_back(std::to_string(e->value(i)->number()) + " " + e->value(i)->name());
    }
  }
  return out;
}

// Reads the reference into file -> scope -> lines: "file NAME" opens a file, an unindented line
// opens a scope within it, and a line indented by two spaces goes to the open scope. If the file
// cannot be opened nothing is read, and the size check in the golden test fails.
std::map<std::string, Entries> readReference() {
  std::map<std::string, Entries> files;
  std::ifstream in(SCHEMA_REFERENCE);
  Entries* file = nullptr;
  std::vector<std::string>* lines = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("file ")) {
      // The open scope is dropped so that indented lines after a new "file" header cannot land in
      // the previous file's scope; a repeated "file" header reopens the same map entry.
      file = &files[line.substr(5)];
      lines = nullptr;
    } else if (line.starts_with("  ") && lines != nullptr) {
      lines->push_back(line.substr(2));
    } else if (file != nullptr) {
      // An indented line that arrives with no scope open also reaches this branch and becomes a
      // scope named with its leading spaces.
      lines = &(*file)[line];
    } else {
      // A nonfatal failure: parsing goes on, so every stray line is reported.
      ADD_FAILURE() << "outside any file: " << line;
    }
  }
  return files;
}

// An entry's name is its second word: "3 action TYPE LABEL", "3 ql_value".
std::map<std::string, std::string> byName(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> out;
  for (const std::string& line : lines) {
    // Example: "3 action int32 singular" gives from = 2 and the next space at 8, so the name is
    // "action". A line without a space makes find return npos, which wraps to 0 after adding one,
    // and the key becomes the whole line. A repeated name keeps only the later line.
    const auto from = line.find(' ') + 1;
    out[line.substr(from, line.find(' ', from) - from)] = line;
  }
  return out;
}

TEST(SchemaGoldenTest, EveryFieldAndValueMatchesTheReference) {
  const auto reference = readReference();
  // Only the number of files is compared here; a file name that differs shows up below as "not
  // linked in".
  ASSERT_EQ(reference.size(), std::size(kFiles)) << SCHEMA_REFERENCE;
  for (const auto& [fileName, expected] : reference) {
    const FileDescriptor* file = pool().FindFileByName(fileName);
    if (file == nullptr) {
      ADD_FAILURE() << fileName << ": not linked in";
      continue;
    }
    const Entries actual = describe(file);
    // Scopes found in the code but not in the reference; the loop after this one reports the
    // reverse.
    for (const auto& [scope, lines] : actual) {
      if (!expected.contains(scope))
        ADD_FAILURE() << fileName << ": " << scope << " is not in the reference";
    }
    for (const auto& [scope, wantLines] : expected) {
      const auto found = actual.find(scope);
      if (found == actual.end()) {
        ADD_FAILURE() << fileName << ": " << scope << " is missing";
        continue;
      }
      const auto want = byName(wantLines), have = byName(found->second);
      for (const auto& [name, line] : want) {
        const auto it = have.find(name);
        if (it == have.end()) {
          ADD_FAILURE() << scope << ": missing \"" << line << "\"";
        } else if (it->second != line) {
          ADD_FAILURE() << scope << ": \"" << it->second << "\", reference \"" << line << "\"";
        }
      }
      for (const auto& [name, line] : have) {
        if (!want.contains(name))
          ADD_FAILURE() << scope << ": \"" << line << "\" is not in the reference";
      }
      // The first value of an enumeration is its default where 0 is missing.
      if (scope.starts_with("enum ") && want == have && wantLines != found->second) {
        ADD_FAILURE() << scope << ": values declared in another order than the reference's";
      }
    }
  }
}

// Deep enough for the longest chain of nested messages in the schema.
constexpr int kMaxDepth = 4;

// Declared ahead because putValue fills nested messages through fillAll, and fillAll calls
// putValue for each field.
int fillAll(Message& message, int depth);

// Sets or appends one value, distinct per field number so that swapped fields
// would show. Enumerations take their last declared value, which is never 0
// unless the enumeration has only one value.
void putValue(Message& message, const FieldDescriptor* field, int depth) {
  const Reflection* r = message.GetReflection();
  // Repeated fields, maps included, get an element appended; for a map this appends one entry
  // message, whose key and value the nested fillAll sets.
  const bool add = field->is_repeated();
  const int n = field->number();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      // Example: field 3 gets -1003, a negative number, so a sign mistake in the encoding would
      // show.
      add ? r->AddInt32(&message, field, -1000 - n) : r->SetInt32(&message, field, -1000 - n);
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      // Below -(2^40), so a value cut down to 32 bits would come back different.
      add ? r->AddInt64(&message, field, -(int64_t{1} << 40) - n)
          : r->SetInt64(&message, field, -(int64_t{1} << 40) - n);
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      // Above 2147483647, so a value read back as a signed 32-bit number would differ.
      add ? r->AddUInt32(&message, field, 3000000000u + n)
          : r->SetUInt32(&message, field, 3000000000u + n);
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      // Sets the top bit, the same check for 64 bits.
      add ? r->AddUInt64(&message, field, (uint64_t{1} << 63) + n)
          : r->SetUInt64(&message, field, (uint64_t{1} << 63) + n);
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      // Exactly representable fractions (field 2 gets 2.5), so the text and JSON forms read back
      // to an equal number.
      add ? r->AddDouble(&message, field, 0.5 + n) : r->SetDouble(&message, field, 0.5 + n);
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      add ? r->AddFloat(&message, field, 0.25f + n) : r->SetFloat(&message, field, 0.25f + n);
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      // true because false is the default, which implicit presence would leave unwritten.
      add ? r->AddBool(&message, field, true) : r->SetBool(&message, field, true);
      break;
    case FieldDescriptor::CPPTYPE_STRING: {
      // Text fields get UTF-8 beyond ASCII; bytes fields a NUL and a 0xFF.
      std::string value = field->type() == FieldDescriptor::TYPE_BYTES
                              ? std::string("\0\xff", 2) + std::to_string(n)
                              : "\xe8\xbe\x93" + std::to_string(n);
      add ? r->AddString(&message, field, value) : r->SetString(&message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      const EnumDescriptor* type = field->enum_type();
      // The last in declaration order, not the highest number: for ABTestDevicePerformance that is
      // -5, as SchemaWireTest checks.
      const auto* last = type->value(type->value_count() - 1);
      add ? r->AddEnum(&message, field, last) : r->SetEnum(&message, field, last);
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      // MutableMessage makes the submessage present even when depth has reached kMaxDepth; it then
      // stays empty but is still written and listed.
      Message* child = add ? r->AddMessage(&message, field) : r->MutableMessage(&message, field);
      if (depth < kMaxDepth) fillAll(*child, depth + 1);
      break;
    }
  }
}

// Fills every field (lists get two elements, maps one entry) and returns how
// many of them must show up as present.
int fillAll(Message& message, int depth) {
  const Descriptor* type = message.GetDescriptor();
  int present = 0;
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    putValue(message, field, depth);
    // Maps get a single entry because a second one would get the same key, derived only from the
    // key field's number, and the two would merge into one.
    if (field->is_repeated() && !field->is_map()) putValue(message, field, depth);
    // A lone enumeration value is 0, which implicit presence leaves unwritten.
    const bool zero = field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM && !field->is_repeated() &&
                      field->enum_type()->value_count() == 1 &&
                      field->enum_type()->value(0)->number() == 0;
    // Every other value put here differs from its field's default, so the field is listed once
    // set; only a lone zero enumeration without presence is not.
    if (!(zero && !field->has_presence())) ++present;
  }
  return present;
}

// Full names of every message reachable through kFiles, nested ones included, one round-trip
// instance each; unlinked files are skipped here.
std::vector<std::string> allMessageNames() {
  std::vector<std::string> names;
  for (const FileShape& shape : kFiles) {
    const FileDescriptor* file = pool().FindFileByName(std::string(shape.name));
    if (file == nullptr) continue;  // SchemaFileTest reports it
    for (const Descriptor* message : messagesOf(file)) names.push_back(message->full_name());
  }
  return names;
}

class SchemaRoundTripTest : public testing::TestWithParam<std::string> {};

TEST_P(SchemaRoundTripTest, EveryFieldSetSurvivesSerialisation) {
  const Descriptor* type = pool().FindMessageTypeByName(GetParam());
  ASSERT_NE(type, nullptr);
  // The generated factory gives the compiled type's default instance; New() makes a fresh mutable
  // copy owned by the unique_ptr.
  const Message* prototype = MessageFactory::generated_factory()->GetPrototype(type);
  ASSERT_NE(prototype, nullptr);

  std::unique_ptr<Message> original(prototype->New());
  const int present = fillAll(*original, 0);
  // Filling every field also sets every required field, nested ones included down to kMaxDepth.
  ASSERT_TRUE(original->IsInitialized()) << original->InitializationErrorString();
  const std::string wire = serialized(*original);
  // A message with fields must put something on the wire; one without must put nothing.
  EXPECT_EQ(wire.empty(), type->field_count() == 0);

  std::unique_ptr<Message> copy(prototype->New());
  ASSERT_TRUE(copy->ParseFromString(wire));
  EXPECT_TRUE(MessageDifferencer::Equals(*original, *copy))
      << "sent: " << original->ShortDebugString() << "\nread: " << copy->ShortDebugString();
  // Every field came back under its own number, nothing as unknown data.
  std::vector<const FieldDescriptor*> fields;
  // ListFields lists only the fields that are present, so the count must equal what fillAll
  // predicted.
  copy->GetReflection()->ListFields(*copy, &fields);
  EXPECT_EQ(static_cast<int>(fields.size()), present);
  EXPECT_EQ(copy->GetReflection()->GetUnknownFields(*copy).field_count(), 0);
}

// The text and JSON forms name fields and values by their schema names.
TEST_P(SchemaRoundTripTest, TextAndJsonFormsRoundTrip) {
  const Descriptor* type = pool().FindMessageTypeByName(GetParam());
  ASSERT_NE(type, nullptr);
  const Message* prototype = MessageFactory::generated_factory()->GetPrototype(type);
  std::unique_ptr<Message> original(prototype->New());
  // The returned count is not needed: only equality after the round trip is checked.
  fillAll(*original, 0);

  std::string text;
  // Field and value names in the printed text must read back to the same fields; in JSON, 64-bit
  // integers are written as quoted strings and bytes as base64 under the proto3 JSON mapping, and
  // they must still parse back equal.
  ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(*original, &text));
  std::unique_ptr<Message> fromText(prototype->New());
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, fromText.get())) << text;
  EXPECT_TRUE(MessageDifferencer::Equals(*original, *fromText)) << text;

  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(*original, &json).ok());
  std::unique_ptr<Message> fromJson(prototype->New());
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(json, fromJson.get()).ok()) << json;
  EXPECT_TRUE(MessageDifferencer::Equals(*original, *fromJson)) << json;
}

// Example: "QLDeviceSync.GetMatchCodeReq" becomes "QLDeviceSync_GetMatchCodeReq"; googletest
// accepts only letters, digits and underscores in parameter names.
std::string messageTestName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

// The names are collected at registration, so a message is tested only if its file is linked in
// and listed in kFiles.
INSTANTIATE_TEST_SUITE_P(AllMessages, SchemaRoundTripTest, testing::ValuesIn(allMessageNames()),
                         messageTestName);

TEST(SchemaWireTest, NegativeEnumValueTakesTenBytes) {
  // ULTRA_HIGH is the value numbered -5 (see below); an enumeration field encodes the number as a
  // varint extended to 64 bits, so a negative value takes the full ten bytes.
  qpb::ABTestDeviceInfo info;
  info.set_device_performance(qpb::ULTRA_HIGH);
  EXPECT_EQ(serialized(info),
            bytes({0x18, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));

  // Declared out of numeric order, and the descriptor keeps that order.
  const EnumDescriptor* performance = qpb::ABTestDevicePerformance_descriptor();
  // Value 3 and value 4 are 100 and -5 in that order, so the last declared value, which fillAll
  // uses, is the negative one.
  ASSERT_EQ(performance->value_count(), 5);
  EXPECT_EQ(performance->value(3)->number(), 100);
  EXPECT_EQ(performance->value(4)->number(), -5);
}

TEST(SchemaWireTest, PackedListIsOneLengthDelimitedRun) {
  // Each packed list goes under a single key followed by its length and elements, however many
  // elements it has.
  qpb::ImeDictItem item;
  item.add_tags(1);
  item.add_tags(2);
  item.add_tags(300);
  item.add_weight(1.0f);
  EXPECT_EQ(serialized(item),
            bytes({0x6A, 0x04, 0x01, 0x02, 0xAC, 0x02, 0x72, 0x04, 0x00, 0x00, 0x80, 0x3F}));
}

// Command comes from a file without a package, so it sits in the global namespace; in proto2 a
// repeated scalar is packed only when marked, so each element keeps its own key.
TEST(SchemaWireTest, Proto2ListNotMarkedPackedStaysOneKeyPerElement) {
  Command command;
  command.add_gray_last_num(1);
  command.add_gray_last_num(2);
  EXPECT_EQ(serialized(command), bytes({0x28, 0x01, 0x28, 0x02}));
}

// An entry with an empty key and empty value is still kept as its own entry, so the copy holds 2
// entries.
TEST(SchemaWireTest, MapRoundTrips) {
  qpb::ABTestHitDetailInfo info;
  auto* params = info.add_client_item()->mutable_params();
  (*params)["layer"] = "7";
  (*params)[""] = "";

  qpb::ABTestHitDetailInfo copy;
  ASSERT_TRUE(copy.ParseFromString(serialized(info)));
  ASSERT_EQ(copy.client_item_size(), 1);
  EXPECT_EQ(copy.client_item(0).params().size(), 2u);
  EXPECT_EQ(copy.client_item(0).params().at("layer"), "7");
  EXPECT_TRUE(copy.client_item(0).params().contains(""));
}

// Both fields have presence, so the zero number and the empty text are written as soon as they are
// set, unlike the report scalars.
TEST(SchemaWireTest, Proto3OptionalZeroIsStillWritten) {
  QLDeviceSync::GetMatchCodeReq request;
  request.set_uin(0);
  EXPECT_EQ(serialized(request), bytes({0x08, 0x00}));

  QLDeviceSync::GetMatchCodeRsp response;
  response.set_match_code("");
  EXPECT_EQ(serialized(response), bytes({0x12, 0x00}));
}

TEST(SchemaWireTest, EmptyMessagesEncodeToNothing) {
  // Packaged and unpackaged names alike; each type has no fields, so even its default instance
  // serialises to an empty string.
  for (const char* name : {"QLSupportEmojiRequest", "QLDeviceSync.ReleaseMatchCodeOrBindRsp",
                           "QLDeviceSync.GetBoundDeviceListReq",
                           "com.norvane.quillo.pb.CmdMultiTurnReq", "UpdateKBCommandsRsp"}) {
    SCOPED_TRACE(name);
    const Descriptor* type = pool().FindMessageTypeByName(name);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->field_count(), 0);
    const Message* prototype = MessageFactory::generated_factory()->GetPrototype(type);
    EXPECT_EQ(serialized(*prototype), "");
  }
}

TEST(SchemaWireTest, MissingRequiredFieldLeavesMessageIncomplete) {
  QuilloCommunication envelope;
  EXPECT_EQ(envelope.type(), SayHelloRequest);  // no value 0: the first one is the default
  // type and body are set but requestid is not, so the message stays incomplete until requestid is
  // set.
  envelope.set_type(EmitEmojiRequest);
  envelope.set_body("x");
  EXPECT_FALSE(envelope.IsInitialized());
  envelope.set_requestid(7);
  EXPECT_TRUE(envelope.IsInitialized());

  // Reading data that lacks a required field fails instead of yielding a half message.
  QuilloCommunication read;
  // ParseFromString fails when the parsed data leaves a required field unset.
  EXPECT_FALSE(read.ParseFromString(bytes({0x08, 0x05, 0x12, 0x01, 'x'})));

  // Nested too: the response's required header has a required text of its own.
  FYVoiceUpload::ImeVoiceTransResponse response;
  response.mutable_baseresponse()->set_ret(0);
  EXPECT_FALSE(response.IsInitialized());
  // mutable_errmsg marks the required text as present with an empty value, which is enough for
  // IsInitialized.
  response.mutable_baseresponse()->mutable_errmsg();
  EXPECT_TRUE(response.IsInitialized());
}

// IsValid accepts only declared numbers, so the gaps between them and a missing 0 are rejected.
TEST(SchemaWireTest, SparseEnumerationsAcceptOnlyTheirNumbers) {
  EXPECT_TRUE(FYBookVideoScene_IsValid(4));
  EXPECT_FALSE(FYBookVideoScene_IsValid(3));
  EXPECT_FALSE(FYBookVideoScene_IsValid(0));
  EXPECT_TRUE(CommandType_IsValid(100));
  EXPECT_FALSE(CommandType_IsValid(7));
  EXPECT_TRUE(qpb::DictType_IsValid(106));
  EXPECT_FALSE(qpb::DictType_IsValid(11));
  EXPECT_FALSE(QuilloCommandType_IsValid(0));
}

TEST(SchemaWireTest, TypesResolveAcrossPackagesAndIntoNestedScopes) {
  // The field named BaseRequest resolves into the FYBase package, and the hit type resolves to the
  // enumeration nested inside ABTestHitedInfo.
  const Descriptor* request = FYVoiceUpload::ImeVoiceTransRequest::descriptor();
  EXPECT_EQ(request->FindFieldByName("BaseRequest")->message_type()->full_name(),
            "FYBase.BaseRequest");
  EXPECT_EQ(qpb::ABTestHitedInfo::descriptor()->FindFieldByNumber(3)->enum_type()->full_name(),
            "com.norvane.quillo.pb.ABTestHitedInfo.HitType");
  const FieldDescriptor* params =
      qpb::ABTestHitDetailInfo::Item::descriptor()->FindFieldByNumber(2);
  ASSERT_NE(params, nullptr);
  EXPECT_TRUE(params->is_map());
  EXPECT_EQ(params->name(), "params");
  // The enumeration-only files sit in the report package, so the feature type's
  // global value `App` and the report's enumeration `App` are different names.
  EXPECT_EQ(tpb::App_descriptor()->full_name(), "com.norvane.tanix.pb.App");
  // Enumeration values are scoped beside their enumeration, so the global name "App" finds the
  // value of FeaturesType, not the report package's App.
  EXPECT_EQ(pool().FindEnumValueByName("App")->type()->full_name(), "FeaturesType");
  EXPECT_EQ(pool().FindEnumTypeByName("com.norvane.tanix.pb.QlKeyboardType")->file()->name(),
            "QlKeyboardType.proto");
}

// Names are the wire contract, misspellings included.
struct NamedValue {
  std::string_view enumeration;
  int number;
  std::string_view name;
};

void PrintTo(const NamedValue& value, std::ostream* out) {
  *out << value.enumeration << " " << value.number << " " << value.name;
}

class SchemaValueTest : public testing::TestWithParam<NamedValue> {};

// The value is looked up by number first, so a renamed value fails on the name, and a renumbered
// one fails on a null lookup.
TEST_P(SchemaValueTest, NumberAndNameMatch) {
  const NamedValue& value = GetParam();
  const EnumDescriptor* type = pool().FindEnumTypeByName(std::string(value.enumeration));
  ASSERT_NE(type, nullptr) << value.enumeration;
  const auto* byNumber = type->FindValueByNumber(value.number);
  ASSERT_NE(byNumber, nullptr) << value.name;
  EXPECT_EQ(byNumber->name(), value.name);
}

// The listed names keep their spelling exactly, misspellings included, because peers match values
// by these names.
INSTANTIATE_TEST_SUITE_P(
    Lists, SchemaValueTest,
    testing::Values(
        NamedValue{"com.norvane.tanix.pb.QlExceptionType", 34, "exception_iOS_background_alive"},
        NamedValue{"com.norvane.tanix.pb.QlExceptionType", 41, "ai_search_cost"},
        NamedValue{"com.norvane.tanix.pb.QlExceptionType", 45, "dox_upload"},
        NamedValue{"com.norvane.tanix.pb.QlStatAppCommonAction", 158,
                   "ql_app_action_canel_choose_keyboard"},
        NamedValue{"com.norvane.tanix.pb.QlStatAppCommonAction", 221, "ql_app_action_click_check"},
        NamedValue{"com.norvane.tanix.pb.QlStatAppCommonScene", 49,
                   "ql_app_scene_subpage_smart_switch_scan_expired_QR_code"},
        NamedValue{"com.norvane.tanix.pb.QlStatAppCommonScene", 70,
                   "ql_app_scene_keyboard_notify_transfer_file_panel"},
        NamedValue{"com.norvane.tanix.pb.QlAiQuestionAction", 52,
                   "ql_ai_question_action_click_open"},
        NamedValue{"com.norvane.tanix.pb.GuAiChatAction", 18,
                   "gu_ai_chat_action_exposure_polish_Input_box"},
        NamedValue{"com.norvane.tanix.pb.QlStatEmojiExitSource", 1,
                   "ql_emoj_exit_source_click_symble"},
        NamedValue{"QLDeviceSync.Platform", 2, "IOS"}, NamedValue{"QuilloEmojiFileType", 1, "GIF"},
        NamedValue{"com.norvane.quillo.pb.ABTestDevicePerformance", -5, "ULTRA_HIGH"}));

}  // namespace
