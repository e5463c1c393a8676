/*
 * Tests the record layer below the logging front ends: a capture function installed as appender
 * collects each written record's info and text, while log_formater is driven directly into a
 * fixed-size PtrBuffer. The fixture pins TZ to UTC so fixed timestamps render the same on every
 * machine, and removes the appender after each test. Cases cover the line layout, time rendering,
 * file name extraction, cutting and refusal by room size, level filtering, assertion texts and the
 * positional Jotter format, including the error text each misuse produces.
 */
#include "jot/jotter.h"

#include <cstdarg>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vela::comm::PtrBuffer;
using vela::jot::JotterInfo_t;

// One appender call as seen by the test; hasInfo is false when the info pointer was null.
struct Captured {
  bool hasInfo;
  JotterInfo_t info;
  std::string text;
};
std::vector<Captured> gCaptured;

void capture(const JotterInfo_t* info, const char* log) {
  // Copies info and text so they can be checked after the call returns; a null text is stored as
  // "<null>".
  gCaptured.push_back({info != nullptr, info ? *info : JotterInfo_t{}, log ? log : "<null>"});
}

class RecordLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // tzset after setenv makes the time conversion pick up UTC instead of the host zone.
    tzset();
    gCaptured.clear();
    vela::jot::jotter_SetAppender(&capture);
  }
  void TearDown() override { vela::jot::jotter_SetAppender(nullptr); }

  // tm_year counts from 1900 and tm_mon from 0; timegm reads the fields as UTC, so with usec
  // 123456 the time renders as 01-05/13:04:05.123.
  static JotterInfo_t record(int level, const char* file = "/src/a/Downloader.src", int line = 100) {
    JotterInfo_t info;
    info.level = static_cast<vela::jot::TLogLevel>(level);
    info.tag = "main";
    info.filename = file;
    info.line = line;
    info.tid = 1234;
    struct tm tm {};
    tm.tm_year = 125;
    tm.tm_mon = 0;
    tm.tm_mday = 5;
    tm.tm_hour = 13;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    info.timeval.tv_sec = timegm(&tm);
    info.timeval.tv_usec = 123456;
    return info;
  }

  // The buffer starts at length 0 with size bytes of room, and the result is read up to the length
  // the formatter leaves.
  static std::string format(const JotterInfo_t* info, const char* text, size_t size = 16384) {
    std::vector<char> memory(size);
    PtrBuffer buff(memory.data(), 0, memory.size());
    vela::jot::log_formater(info, text, buff);
    return std::string(memory.data(), buff.Length());
  }
};

TEST_F(RecordLayer, LineFormatGoldenCase) {
  const JotterInfo_t info = record(2);
  EXPECT_EQ(format(&info, "fetch install info error"),
            "[01-05/13:04:05.123|I|main|1234|Downloader.src(100)] fetch install info error\n");
}

TEST_F(RecordLayer, LineFormatEdges) {
  JotterInfo_t info = record(4);
  info.timeval.tv_sec = 0;
  // tv_sec 0 leaves the time field empty, and a body already ending in a newline gets no second
  // one.
  EXPECT_EQ(format(&info, "x\n"), "[|E|main|1234|Downloader.src(100)] x\n");
  EXPECT_EQ(format(nullptr, "marker"), "marker\n");
  info.tag = nullptr;
  // A null tag prints empty, and a null body becomes an error text at level F even though the
  // record was E.
  EXPECT_EQ(format(&info, nullptr), "[|F||1234|Downloader.src(100)] error!! NULL==_logbody\n");
  // A header longer than the room is cut, and the line still ends.
  info = record(2);
  const std::string tag(5180, 't');
  info.tag = tag.c_str();
  // With 5200 bytes of room the header is cut to 5199 characters, 22 fixed ones plus 5177 of the
  // tag, and the newline fills the last byte; the body is lost.
  EXPECT_EQ(format(&info, "x", 5200), "[01-05/13:04:05.123|I|" + tag.substr(0, 5199 - 22) + "\n");
}

TEST_F(RecordLayer, TimeFollowsEachRecordsOwnSecondAndMilliseconds) {
  // Consecutive records share a second's text; the next second, an earlier
  // one and the millisecond digits must still be their own.
  JotterInfo_t info = record(2);
  // Each row offsets the base second and sets microseconds; the last row shows milliseconds are
  // usec / 1000, so 1000000 prints as ".1000".
  const struct { long sec; long usec; const char* time;
  } cases[] = {
      {0, 0, "01-05/13:04:05.000"},          {0, 999999, "01-05/13:04:05.999"},
      {1, 7000, "01-05/13:04:06.007"},       {-3600, 50000, "01-05/12:04:05.050"},
      {86400 * 40, 0, "02-14/13:04:05.000"}, {0, 123456, "01-05/13:04:05.123"},
      {0, 1000000, "01-05/13:04:05.1000"},
  };
  const time_t base = info.timeval.tv_sec;
  for (const auto& c : cases) {
    info.timeval.tv_sec = base + c.sec;
    info.timeval.tv_usec = c.usec;
    EXPECT_EQ(format(&info, "t"), std::string("[") + c.time + "|I|main|1234|Downloader.src(100)] t\n");
  }
  info.tid = -1;
  info.line = -7;
  info.timeval.tv_usec = 2000000;  // out of range: written as the old format did
  EXPECT_EQ(format(&info, "t"), "[01-05/13:04:05.2000|I|main|-1|Downloader.src(-7)] t\n");
  info.timeval.tv_sec = 0;  // no time, also on that path
  EXPECT_EQ(format(&info, "t"), "[|I|main|-1|Downloader.src(-7)] t\n");
}

TEST_F(RecordLayer, ExtractFileNameLooksForBackslashFirst) {
  // A backslash is searched before any slash, so "a\\b/c.txt" keeps "b/c.txt"; a separator at the
  // very end yields the whole string.
  EXPECT_STREQ(vela::jot::ExtractFileName("a\\b/c.txt"), "b/c.txt");
  EXPECT_STREQ(vela::jot::ExtractFileName("/x/y/z.cpp"), "z.cpp");
  EXPECT_STREQ(vela::jot::ExtractFileName("dir/"), "dir/");
  EXPECT_STREQ(vela::jot::ExtractFileName("plain"), "plain");
  EXPECT_STREQ(vela::jot::ExtractFileName(nullptr), "");
}

TEST_F(RecordLayer, LongBodyIsCutToTheRoomLeft) {
  const JotterInfo_t info = record(2);
  const std::string text(70000, 'a');
  const std::string header = format(&info, "");
  const std::string line = format(&info, text.c_str());
  // The header terms cancel: the body is cut so the line is 16384 - 130 + 1 = 16255 bytes,
  // whatever the header's length.
  EXPECT_EQ(line.size(), header.size() - 1 + (16384 - (header.size() - 1)) - 130 + 1);
  EXPECT_EQ(line.back(), '\n');
}

TEST_F(RecordLayer, SmallRoomGetsOnlyTheRefusalLine) {
  const JotterInfo_t info = record(2);
  // At or below 5*1024 bytes of room, a refusal line replaces the record, its second number the
  // body length; below 128 bytes even that is dropped, and 5121 is the first size that gets the
  // real record.
  EXPECT_EQ(format(&info, "hello", 5120), "[F]log_size <= 5*1024, err(1, 5)\n");
  EXPECT_EQ(format(&info, "hello", 100), "");
  EXPECT_EQ(format(&info, "hello", 127), "");
  EXPECT_EQ(format(&info, "abc", 128), "[F]log_size <= 5*1024, err(3, 3)\n");
  EXPECT_EQ(format(&info, "abc", 5000), "[F]log_size <= 5*1024, err(1, 3)\n");
  EXPECT_EQ(format(&info, "hello", 5121), "[01-05/13:04:05.123|I|main|1234|Downloader.src(100)] hello\n");
}

TEST_F(RecordLayer, WriteFillsIdsAndTurnsNullTextIntoFatal) {
  JotterInfo_t info = record(2);
  info.tid = -1;
  // A null text becomes a fatal "NULL == _log" record, and the tid of -1 is replaced by the
  // writer's own, with the pid filled in as well.
  vela::jot::jotter_Write(&info, nullptr);
  ASSERT_EQ(gCaptured.size(), 1u);
  EXPECT_EQ(gCaptured[0].info.level, vela::jot::kLevelFatal);
  EXPECT_EQ(gCaptured[0].text, "NULL == _log");
  EXPECT_EQ(gCaptured[0].info.tid, vela::jot::jotter_tid());
  EXPECT_EQ(gCaptured[0].info.pid, vela::jot::jotter_pid());
}

TEST_F(RecordLayer, LevelsOutsideTheTableAreDropped) {
  // Only levels 0 to 5 reach the appender; anything outside is dropped silently.
  for (int level : {-1, 6, 7, 1000}) {
    const JotterInfo_t info = record(level);
    vela::jot::jotter_Write(&info, "x");
  }
  EXPECT_TRUE(gCaptured.empty());
}

TEST_F(RecordLayer, LevelFilterStartsClosed) {
  // The filter starts at None, so not even fatal passes until a level is set.
  EXPECT_EQ(vela::jot::jotter_Level(), vela::jot::kLevelNone);
  EXPECT_FALSE(vela::jot::jotter_IsEnabledFor(vela::jot::kLevelFatal));
  vela::jot::jotter_SetLevel(vela::jot::kLevelInfo);
  EXPECT_FALSE(vela::jot::jotter_IsEnabledFor(vela::jot::kLevelDebug));
  EXPECT_TRUE(vela::jot::jotter_IsEnabledFor(vela::jot::kLevelInfo));
}

TEST_F(RecordLayer, AssertMessageIsNeverAFormat) {
  JotterInfo_t info = record(2);
  // The message is copied verbatim, so format characters like %n cannot be read as a format; the
  // tag becomes "vela::comm" and the level fatal.
  vela::jot::jotter_Assert(&info, "x > 0", "100%s %n %d");
  ASSERT_EQ(gCaptured.size(), 1u);
  EXPECT_EQ(gCaptured[0].text, "[ASSERT(x > 0)]100%s %n %d");
  EXPECT_STREQ(gCaptured[0].info.tag, "vela::comm");
  EXPECT_EQ(gCaptured[0].info.level, vela::jot::kLevelFatal);
}

// `format` a variable: the compiler cannot check a null or empty one.
std::string assertText(const char* format, ...) {
  gCaptured.clear();
  va_list args;
  va_start(args, format);
  vela::jot::JotAssertV2("/src/a.cpp", 7, "fn", "y", format, args);
  va_end(args);
  // Anything other than exactly one record returns the count in angle brackets, so a missing or
  // doubled report shows in the failure.
  return gCaptured.size() == 1 ? gCaptured[0].text : "<" + std::to_string(gCaptured.size()) + ">";
}

TEST_F(RecordLayer, AssertTextIsTheExpressionAndTheFormattedMessage) {
  // A null or empty format gives the bare expression with no message.
  EXPECT_EQ(assertText(nullptr), "[ASSERT(y)]");
  EXPECT_EQ(assertText(""), "[ASSERT(y)]");
  EXPECT_EQ(assertText("%d left", 5), "[ASSERT(y)]5 left");
  // A message that cannot be formatted (a wide character the C locale has no
  // bytes for) is said so; a missing expression is empty.
  EXPECT_EQ(assertText("%ls", L"\u00e9"), "[ASSERT(y)][ASSERT2] FAILED!!!");
  gCaptured.clear();
  vela::jot::JotAssert2("/src/a.cpp", 7, "fn", nullptr, "%s", "m");
  // JotAssert takes no message, so only the expression part is written.
  vela::jot::JotAssert("/src/a.cpp", 7, "fn", nullptr);
  ASSERT_EQ(gCaptured.size(), 2u);
  EXPECT_EQ(gCaptured[0].text, "[ASSERT()]m");
  EXPECT_EQ(gCaptured[1].text, "[ASSERT()]");
}

std::string typeSafe(const char* format, std::initializer_list<const vela::jot::string_cast*> args,
                     int* level = nullptr) {
  gCaptured.clear();
  const time_t before = std::time(nullptr);
  {
    // The record reaches the appender only when the Jotter leaves this block, so the capture is
    // read after it.
    vela::jot::Jotter j(vela::jot::kLevelInfo, "main", "f.cpp", "fn", 1);
    j.DoTypeSafeFormat(format, args);
  }
  if (gCaptured.empty()) return "<nothing>";
  EXPECT_GE(gCaptured[0].info.timeval.tv_sec, before);  // stamped when written
  if (level) *level = gCaptured[0].info.level;
  return gCaptured[0].text;
}

TEST_F(RecordLayer, PositionalFormat) {
  const vela::jot::string_cast a("A"), b("B"), c("C"), nullText(static_cast<const char*>(nullptr));
  int level = 0;
  // %1 names index 1, and each %_ continues from there, so the next two take indexes 1 and 2,
  // giving "B B C".
  EXPECT_EQ(typeSafe("%1 %_ %_", {&a, &b, &c}, &level), "B B C");
  EXPECT_EQ(level, vela::jot::kLevelInfo);
  EXPECT_EQ(typeSafe("100%%", {}), "100%");
  // An unknown spec writes an error text followed by the character itself, and raises the record
  // to fatal.
  EXPECT_EQ(typeSafe("%x", {}, &level), "{!!! void Jotter::DoTypeSafeFormat: %x not fit mode !!!}x");
  EXPECT_EQ(level, vela::jot::kLevelFatal);
  EXPECT_EQ(typeSafe("%_ %_", {&a}),
            "A {!!! void Jotter::DoTypeSafeFormat: _args[1] == NULL !!!}");
  // An index past the list reads as a null argument rather than failing.
  EXPECT_EQ(typeSafe("%9", {&a}), "{!!! void Jotter::DoTypeSafeFormat: _args[9] == NULL !!!}");
  EXPECT_EQ(typeSafe("%0", {&nullText}),
            "{!!! void Jotter::DoTypeSafeFormat: _args[0]->str() == NULL !!!}");
  // A lone % at the end of the format is reported as not fitting any mode.
  EXPECT_EQ(typeSafe("end %", {&a}), "end {!!! void Jotter::DoTypeSafeFormat: % not fit mode !!!}");
}

// An empty format leaves the Jotter with no text, so nothing reaches the appender.
TEST_F(RecordLayer, EmptyJotterWritesNothing) { EXPECT_EQ(typeSafe("", {}), "<nothing>"); }

}  // namespace
