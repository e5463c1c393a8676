/*
 * Drives JotUtil end to end: each fixture test points XDG_CACHE_HOME at a fresh temporary
 * directory, sets logging up with a level and an application type, writes through the Log calls,
 * closes, and decodes the files under Quillo/Logs. setUpJot has to come before any record is kept,
 * and closeLog ends the session, so later records are not written. Other tests cover the pure
 * mappings and how the log path follows the environment.
 */
#include "jot/jot_util.h"

#include <ctime>
#include <filesystem>
#include <string>
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "jot/appender.h"
#include "jot/jotter.h"
#include "jot/log_line.h"
#include "support/jot_test_support.h"

namespace {

namespace fs = std::filesystem;
using vela::jot::JotLevel;
using vela::jot::JotUtil;

class JotUtilTest : public ::testing::Test {
 protected:
  // Set before any setUpJot call so the log path resolves inside this test's own directory.
  void SetUp() override { setenv("XDG_CACHE_HOME", dir_.str().c_str(), 1); }
  std::string logText() const {
    return jottest::decodeDir(dir_.path() / "Quillo" / "Logs", std::nullopt);
  }
  jottest::TempDir dir_;
};

TEST(JotUtilPrefix, ApplicationTypesMapToPrefixes) {
  EXPECT_EQ(JotUtil::logNamePrefixByAppType(1), "inst_p");
  EXPECT_EQ(JotUtil::logNamePrefixByAppType(2), "inst_a");
  EXPECT_EQ(JotUtil::logNamePrefixByAppType(3), "inst_h");
  EXPECT_EQ(JotUtil::logNamePrefixByAppType(4), "qlfb");
  // Any type outside 1 to 4, negative included, falls back to the "ql" prefix.
  for (int other : {0, 5, -1}) EXPECT_EQ(JotUtil::logNamePrefixByAppType(other), "ql");
}

TEST(JotUtilPrefix, NothingIsLoggedBeforeSetUp) {
  EXPECT_EQ(JotUtil::machineType(), "");
  // Before setUpJot every level from 0 to 5 is filtered out.
  for (int level = 0; level <= 5; ++level) EXPECT_FALSE(JotUtil::shouldLog(static_cast<JotLevel>(level)));
}

TEST_F(JotUtilTest, LogPathFollowsTheCachesDirectory) {
  EXPECT_EQ(JotUtil::logPath(), dir_.str() + "/Quillo/Logs/");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("XDG_CACHE_HOME");
  setenv("HOME", "/h", 1);
  EXPECT_EQ(JotUtil::logPath(), "/h/.cache/Quillo/Logs/");
  unsetenv("HOME");
  // With neither variable set, the home part becomes "/", so the path starts with a doubled slash.
  EXPECT_EQ(JotUtil::logPath(), "//.cache/Quillo/Logs/");
  // Restores HOME so later tests see the environment they started with.
  setenv("HOME", home.c_str(), 1);
}

// The day's file is split past 10 MiB; a console echo set before is off.
TEST_F(JotUtilTest, ADayFileSplitsPast10MiBAndNothingIsEchoed) {
  char day[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(day, sizeof day, "%Y%m%d", std::localtime(&now));
  const fs::path logs = dir_.path() / "Quillo" / "Logs";
  // Two cases: exactly 10 MiB and one byte past it.
  for (const uintmax_t size : {uintmax_t{10} << 20, (uintmax_t{10} << 20) + 1}) {
    fs::remove_all(logs);
    fs::create_directories(logs);
    const fs::path today = logs / ("inst_a_" + std::string(day) + ".jot");
    jottest::writeBytes(today, {});
    // An empty file grown to size stands in as today's file from an earlier session.
    fs::resize_file(today, size);
    vela::jot::appender_set_console_log(true);
    ::testing::internal::CaptureStderr();
    // Application type 2 gives the "inst_a" prefix, matching the file prepared above.
    JotUtil::setUpJot(JotLevel::Info, 2);
    vela::jot::LogInfo("split n1");
    JotUtil::closeLog();
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("split n1"), std::string::npos);
    // Past the limit the first block already opens the next file.
    const bool split = size > (uintmax_t{10} << 20);
    // Only past the limit does today's file keep its size; at exactly 10 MiB records still land in
    // it, and in both cases a "_1" file exists after close.
    EXPECT_EQ(fs::file_size(today) == size, split) << size;
    EXPECT_TRUE(fs::exists(logs / ("inst_a_" + std::string(day) + "_1.jot"))) << size;
  }
}

TEST_F(JotUtilTest, InstallerSessionIsWrittenAndFiltered) {
  JotUtil::setAppInfoProvider([] { return std::string("1.2.3"); },
                              [] { return std::string("Model9,1\0", 9); });
  JotUtil::setUpJot(JotLevel::Info, 2);
  vela::jot::LogDebug("not written");
  vela::jot::LogInfo("download finished");
  // Level 9 is outside the level range, so the record is dropped.
  vela::jot::LogLine(static_cast<JotLevel>(9), "main", "f", "x.cpp", 1, "bad level");
  JotUtil::closeLog();
  vela::jot::LogError("after close");

  struct utsname host {};
  ASSERT_EQ(::uname(&host), 0);
  EXPECT_EQ(JotUtil::machineType(), host.machine);
  const auto files = jottest::logFiles(dir_.path() / "Quillo" / "Logs");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("inst_a_", 0), 0u);
  const std::string text = logText();
  // The session start is written at warning level, ahead of any Info record.
  EXPECT_NE(text.find("|W|main|"), std::string::npos);
  EXPECT_NE(text.find("App start: 1.2.3, OS: " + std::string(host.sysname) + " " + host.release +
                      ", Model: "),
            std::string::npos);
  EXPECT_NE(text.find(", Model: Model9,1, " + JotUtil::machineType() + "\n"), std::string::npos);
  EXPECT_NE(text.find("|I|main|"), std::string::npos);
  EXPECT_NE(text.find("jot_util_test.cpp("), std::string::npos);
  EXPECT_EQ(jottest::countOf(text, "download finished\n"), 1u);
  // closeLog writes exactly one close record.
  EXPECT_EQ(jottest::countOf(text, "] close log\n"), 1u);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  EXPECT_EQ(text.find("bad level"), std::string::npos);
  EXPECT_EQ(text.find("after close"), std::string::npos);
}

TEST_F(JotUtilTest, LevelNoneSilencesEverythingButStillCloses) {
  JotUtil::setUpJot(JotLevel::None, 2);
  // At None even fatal records vanish, and closeLog writes no close record, though the end marker
  // still appears once.
  vela::jot::LogFatal("silent");
  JotUtil::closeLog();
  // Raising the level after close brings nothing back: the session is over.
  vela::jot::jotter_SetLevel(vela::jot::kLevelVerbose);
  vela::jot::LogFatal("after close");
  const std::string text = logText();
  EXPECT_EQ(text.find("silent"), std::string::npos);
  EXPECT_EQ(text.find("close log"), std::string::npos);
  EXPECT_EQ(text.find("after close"), std::string::npos);
  EXPECT_EQ(jottest::countOf(text, "===== end ====="), 1u);
}

TEST_F(JotUtilTest, FormatVariantFormatsPrintfStyle) {
  JotUtil::setUpJot(JotLevel::Debug, 4);
  JotUtil::logWithLevelFormat(JotLevel::Info, "main", "f.cpp", 3, "fn", "%d files, %s", 3, "done");
  JotUtil::logWithLevelFormat(JotLevel::Info, "main", "f.cpp", 5, "fn", "%s", "1");
  const char* none = nullptr;  // a variable: the compiler cannot check a null format
  // A null format produces no record at all, so no "f.cpp(4)" appears.
  JotUtil::logWithLevelFormat(JotLevel::Info, "main", "f.cpp", 4, "fn", none);
  JotUtil::closeLog();
  const std::string text = logText();
  EXPECT_NE(text.find("] 3 files, done\n"), std::string::npos);
  EXPECT_EQ(text.find("f.cpp(4)"), std::string::npos);  // no format, no record
  EXPECT_NE(text.find("f.cpp(5)] 1\n"), std::string::npos);
}

}  // namespace
